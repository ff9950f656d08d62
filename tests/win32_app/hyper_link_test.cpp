/*
 * Tests a static label that acts as a hyperlink. The arithmetic and text helpers are checked from
 * tables without any window: the rectangle fitted to the text, the message for a failed launch,
 * and the command line for a browser. The last test binds a link object to a real label in a
 * parent window and follows it from attaching through a change of target to hovering.
 */
#include "hyper_link.h"

#include <gtest/gtest.h>

#include "test_window.h"

namespace {

struct FitCase {
  const char* name;
  RECT window;  // in the parent's client coordinates
  RECT client;
  SIZE text;
  LONG style;
  RECT expected;
};

TEST(FitLabelRectTest, KeepsTheEdgeTheAlignmentNames) {
  // The border is the window's size less the client's, and it is added to the text: in "border
  // kept" 104 - 100 = 4, so the width is 40 + 4 = 44 and the height 12 + 4 = 16.
  const FitCase cases[] = {
      // 100x20 label without border, text 40x12.
      {"left", {10, 10, 110, 30}, {0, 0, 100, 20}, {40, 12}, SS_LEFT, {10, 10, 50, 22}},
      {"right keeps its right edge", {10, 10, 110, 30}, {0, 0, 100, 20}, {40, 12}, SS_RIGHT, {70, 10, 110, 22}},
      {"centred keeps its centre", {10, 10, 110, 30}, {0, 0, 100, 20}, {40, 12}, SS_CENTER, {40, 10, 80, 22}},
      {"centre image centres vertically", {10, 10, 110, 30}, {0, 0, 100, 20}, {40, 12}, SS_CENTERIMAGE,
       {10, 14, 50, 26}},
      // A 2-unit border on each side: window 104x24 around a 100x20 client.
      {"border kept", {0, 0, 104, 24}, {0, 0, 100, 20}, {40, 12}, SS_LEFT, {0, 0, 44, 16}},
      // Odd differences truncate toward zero; a text wider than the label grows it outwards.
      {"odd centring", {0, 0, 101, 20}, {0, 0, 101, 20}, {40, 12}, SS_CENTER, {30, 0, 71, 12}},
      {"wider text grows outwards", {50, 0, 90, 20}, {0, 0, 40, 20}, {45, 12}, SS_CENTER, {48, 0, 92, 12}},
  };
  // Centring moves both edges by the same halved difference, so an odd one costs or adds a unit.
  // For 101 against 40, 61 / 2 = 30 gives 30 to 71, a width of 41. For 40 against 45, -5 / 2 = -2
  // gives 48 to 92, a width of 44, one less than the text.
  for (const FitCase& c : cases) {
    RECT r = fit_label_rect(c.window, c.client, c.text, c.style);
    EXPECT_EQ(r.left, c.expected.left) << c.name;
    EXPECT_EQ(r.top, c.expected.top) << c.name;
    EXPECT_EQ(r.right, c.expected.right) << c.name;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
  }
}

TEST(LaunchErrorTextTest, NamesEachShellFailure) {
  const struct {
    int result;
    const wchar_t* reason;
  } cases[] = {
      {0, L"The operating system is out\nof memory or resources."},
      {2, L"The specified file was not found."},
      {3, L"The specified path was not found."},
      {5, L"The operating system denied\naccess to the specified file."},
      {8, L"There was not enough memory to complete the operation."},
      {11, L"The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."},
      {26, L"A sharing violation occurred. "},
      {27, L"The filename association is\nincomplete or invalid."},
      {28, L"The DDE transaction could not\nbe completed because the request timed out."},
      {29, L"The DDE transaction failed."},
      {30, L"The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed."},
      {31, L"There is no application associated\nwith the given filename extension."},
      {32, L"The specified dynamic-link library was not found."},
      {33, L"Unknown Error (33) occurred."},
      {1, L"Unknown Error (1) occurred."},
      {-7, L"Unknown Error (-7) occurred."},
  };
  // The lead line is common to all results, so the table holds the reasons alone. A code without a
  // reason of its own, negative ones included, is shown as a number.
  for (const auto& c : cases)
    EXPECT_EQ(launch_error_text(c.result), std::wstring(L"Unable to open hyperlink:\n\n") + c.reason) << c.result;
}

TEST(HtmCommandLineTest, CutsAtThePlaceholderAndAppendsTheAddress) {
  const std::wstring address = L"http://forum.example/page";
  // The cut takes the placeholder, its opening quote and everything behind it, so -nohome goes
  // too. The blank before the placeholder stays and another is added before the address, hence two
  // blanks here and one where there is no placeholder.
  EXPECT_EQ(htm_command_line(L"\"C:\\Browser\\b.exe\" \"%1\" -nohome", address),
            L"\"C:\\Browser\\b.exe\"  " + address);
  EXPECT_EQ(htm_command_line(L"C:\\Browser\\b.exe %1", address), L"C:\\Browser\\b.exe  " + address);
  EXPECT_EQ(htm_command_line(L"C:\\Browser\\b.exe", address), L"C:\\Browser\\b.exe " + address);
  // 519 characters fit, 520 do not.
  std::wstring base(519 - 1 - address.size(), L'a');
  // The address has 25 characters, so the base has 493, and 493 + 1 blank + 25 = 519.
  EXPECT_EQ(htm_command_line(base, address).size(), 519u);
  // One character more and the result is empty: a command that is too long is refused whole, not
  // cut short.
  EXPECT_EQ(htm_command_line(base + L"a", address), L"");
}

TEST(HyperLinkTest, PreparesTheLabelItIsBoundTo) {
  TestParentWindow parent;
  ASSERT_NE(parent.hwnd, nullptr);
  HWND label = ::CreateWindowExW(0, L"STATIC", L"产品论坛", WS_CHILD | WS_VISIBLE | SS_RIGHT, 100, 50, 200, 30,
                                 parent.hwnd, reinterpret_cast<HMENU>(1003), ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(label, nullptr);
  CHyperLink link;
  ASSERT_TRUE(link.Attach(label));
  // The label was created without this style, so Attach must have added it. A static control
  // lacking SS_NOTIFY lets the mouse through to its parent, and the link would see neither moves
  // nor clicks.
  EXPECT_TRUE(::GetWindowLongW(label, GWL_STYLE) & SS_NOTIFY);
  EXPECT_EQ(link.GetTarget(), L"产品论坛");  // the label's text until SetTarget
  EXPECT_NE(link.HandCursor(), nullptr);
  EXPECT_EQ(link.CurrentColour(), RGB(0, 0, 238));

  // Fitted to its text, a right-aligned label keeps its right edge.
  RECT r{};
  ::GetWindowRect(label, &r);
  ::MapWindowPoints(nullptr, parent.hwnd, reinterpret_cast<POINT*>(&r), 2);
  // The label began at x = 100 with a width of 200, so its right edge is at 300 in the parent's
  // client coordinates.
  EXPECT_EQ(r.right, 300);
  // The fitted width depends on the font, so only an upper bound is checked.
  EXPECT_LT(r.right - r.left, 200);
  EXPECT_EQ(r.top, 50);

  link.SetTarget(L"http://forum.example/");
  EXPECT_EQ(link.GetTarget(), L"http://forum.example/");
  wchar_t text[64] = {};
  ::GetWindowTextW(label, text, 64);
  EXPECT_STREQ(text, L"产品论坛");  // the address is the tooltip, not the text

  // Hovering: red and underlined until a tick finds the pointer outside.
  ::SendMessageW(label, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  // The message is sent straight to the label and no messages are pumped before these checks, so a
  // timer tick cannot end the hovering in between, wherever the real pointer is.
  EXPECT_TRUE(link.IsHovering());
  EXPECT_EQ(link.CurrentColour(), RGB(255, 0, 0));
  ::DestroyWindow(label);
}

}  // namespace
