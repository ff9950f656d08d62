/*
 * Tests the log view on a real rich edit control: the time stamp, the look of added entries, the
 * cap on their number, protection from typing, and the context menu. The fixture loads the rich
 * edit library, creates the control in a parent window and attaches the view to it; each test then
 * adds entries and reads the result back from the control. User actions are imitated by sending
 * the control the messages they would cause.
 */
#include "rich_edit_ex.h"

#include <richedit.h>

#include <gtest/gtest.h>

#include <string>

#include "test_window.h"

namespace {

class LogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading the library registers the RichEdit20W class, so it has to come before the window is
    // created.
    richEdit_ = ::LoadLibraryW(L"riched20.dll");
    ASSERT_NE(richEdit_, nullptr);
    ASSERT_NE(parent_.hwnd, nullptr);
    HWND edit = ::CreateWindowExW(0, L"RichEdit20W", L"",
                                  WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                                      ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                                  0, 0, 500, 300, parent_.hwnd, reinterpret_cast<HMENU>(1000),
                                  ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(view_.Attach(edit));
  }
  // Also runs when SetUp stopped at a failed assertion, hence the two checks. The window goes
  // before the library, because the control's window procedure lives in that library.
  void TearDown() override {
    if (view_.GetSafeHwnd()) ::DestroyWindow(view_.GetSafeHwnd());
    pump_messages();
    if (richEdit_) ::FreeLibrary(richEdit_);
  }

  std::wstring Text() const { return view_.GetWindowText(); }
  bool ReadOnly() const { return (view_.GetStyle() & ES_READONLY) != 0; }

  static constexpr __time64_t kWhen = 1700000000;  // a fixed, convertible time

  HMODULE richEdit_ = nullptr;
  TestParentWindow parent_;
  CRichEditEx view_;
};

TEST(LogStampTest, FormatsLocalTimeAndIsEmptyWhenItCannot) {
  std::wstring stamp = format_log_stamp(1700000000);
  // Ten characters of date, a blank, eight of time and a blank make 20.
  ASSERT_EQ(stamp.size(), 20u);
  // "YYYY/MM/DD HH:MM:SS "
  for (size_t i = 0; i < stamp.size(); ++i) {
    wchar_t c = stamp[i];
    switch (i) {
      case 4: case 7: EXPECT_EQ(c, L'/') << i; break;
      case 10: case 19: EXPECT_EQ(c, L' ') << i; break;
      case 13: case 16: EXPECT_EQ(c, L':') << i; break;
      default: EXPECT_TRUE(c >= L'0' && c <= L'9') << i;
    }
  }
  // The moment lies in the middle of November, so the year is the same in every time zone; the
  // other digits depend on the machine's zone and are checked only for being digits.
  EXPECT_EQ(stamp.substr(0, 4), L"2023");
  EXPECT_EQ(format_log_stamp(-1), L"");  // not convertible
}

TEST_F(LogViewTest, EntriesAreStampedBlackAndLineTerminated) {
  // The expected stamp comes from the same function, since local time differs between machines.
  std::wstring stamp = format_log_stamp(kWhen);
  view_.AddEntry(L"开启服务:TCP(1234)\n", kWhen);
  view_.AddEntry(L"", kWhen);  // an empty line still gets its stamp and break
  view_.AddEntry(L"no stamp", -1);
  // Rich edit keeps paragraphs with a single CR; the "\n" of the text is a break of its own.
  std::wstring text = Text();
  EXPECT_NE(text.find(stamp + L"开启服务:TCP(1234)"), std::wstring::npos) << "got: " << std::string(text.begin(), text.end());
  // The search starts behind the first stamp, so a hit can only be the stamp of the empty second
  // entry.
  size_t second = text.find(stamp, stamp.size());
  ASSERT_NE(second, std::wstring::npos);
  EXPECT_NE(text.find(L"no stamp"), std::wstring::npos);
  EXPECT_EQ(text.find(stamp + L"no stamp"), std::wstring::npos);

  // The stamp and the text are in explicit black, not the automatic colour.
  const CHARRANGE runs[] = {{0, 19}, {21, 30}};
  // Both runs lie in the first entry: its stamp takes positions 0 to 19 and its text 20 to 33, so
  // 21 to 30 stays inside the text.
  for (const CHARRANGE& run : runs) {
    CHARRANGE range = run;
    ::SendMessageW(view_.GetSafeHwnd(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMATW format{};
    format.cbSize = sizeof format;
    ::SendMessageW(view_.GetSafeHwnd(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    // The control sets this bit only if the whole selection has one colour.
    EXPECT_TRUE(format.dwMask & CFM_COLOR) << run.cpMin;
    EXPECT_EQ(format.crTextColor, RGB(0, 0, 0)) << run.cpMin;
    // With this effect set, the control would ignore crTextColor and draw in the system's window
    // text colour.
    EXPECT_FALSE(format.dwEffects & CFE_AUTOCOLOR) << run.cpMin;
  }
}

TEST_F(LogViewTest, CapEmptiesTheViewBeforeThe501stEntry) {
  EXPECT_EQ(view_.GetLineCount(), 1);  // an empty view reports one line
  view_.AddEntry(L"line 1", kWhen);
  EXPECT_EQ(view_.GetLineCount(), 2);  // the first entry did not empty it
  for (int i = 2; i <= 500; ++i) view_.AddEntry((L"line " + std::to_wstring(i)).c_str(), kWhen);
  // Every entry ends in a break and so leaves an empty last line: n entries count as n + 1 lines,
  // and 500 entries as 501.
  EXPECT_EQ(view_.GetLineCount(), 501);
  EXPECT_NE(Text().find(L"line 1\r"), std::wstring::npos);
  EXPECT_NE(Text().find(L"line 500\r"), std::wstring::npos);

  view_.AddEntry(L"line 501", kWhen);
  // The view was emptied first, back to one line, and the new entry made it two.
  EXPECT_EQ(view_.GetLineCount(), 2);
  std::wstring text = Text();
  EXPECT_EQ(text.find(L"line 1\r"), std::wstring::npos);
  // A backward search from position 0 can match only there, so this asks whether the text starts
  // with the new entry.
  EXPECT_EQ(text.rfind(format_log_stamp(kWhen) + L"line 501", 0), 0u);

  // The argument is the line count, not the number of entries: at 500 lines there are 499 entries
  // and room for one more.
  EXPECT_FALSE(log_view_needs_emptying(500));
  EXPECT_TRUE(log_view_needs_emptying(501));
}

TEST_F(LogViewTest, ReadOnlyForTheUserAndAfterClear) {
  EXPECT_TRUE(ReadOnly());
  view_.AddEntry(L"kept", kWhen);
  std::wstring before = Text();
  ::SendMessageW(view_.GetSafeHwnd(), WM_CHAR, L'x', 0);
  EXPECT_EQ(Text(), before);

  ::SendMessageW(view_.GetSafeHwnd(), WM_COMMAND, CRichEditEx::ID_EDIT_CLEAR, 0);
  // Clear works although the control is read-only for typing, and the next check makes sure that
  // it is read-only again afterwards.
  EXPECT_EQ(Text(), L"");
  EXPECT_TRUE(ReadOnly());
  ::SendMessageW(view_.GetSafeHwnd(), WM_CHAR, L'x', 0);
  EXPECT_EQ(Text(), L"");

  // A time of -1 yields no stamp, so the entry's own text must stand at the very start.
  view_.AddEntry(L"after clear", -1);
  EXPECT_EQ(Text().rfind(L"after clear", 0), 0u);
  EXPECT_EQ(view_.GetLineCount(), 2);
}

TEST_F(LogViewTest, ContextMenuGreysCopyOnAnEmptySelection) {
  view_.AddEntry(L"something to copy", kWhen);

  struct Item {
    UINT id;
    const wchar_t* text;
  };
  // The items in menu order, as the index serves as the menu position below; a null text marks a
  // separator.
  const Item expected[] = {{CRichEditEx::ID_EDIT_COPY, L"C&opy"},
                           {CRichEditEx::ID_EDIT_CLEAR, L"C&lear"},
                           {0, nullptr},
                           {CRichEditEx::ID_EDIT_SELECT_ALL, L"Select &All"},
                           {0, nullptr}};

  HMENU menu = view_.CreateContextMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(::GetMenuItemCount(menu), 5);
  for (int i = 0; i < 5; ++i) {
    if (!expected[i].text) {
      EXPECT_TRUE(::GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR) << i;
      continue;
    }
    wchar_t text[64] = {};
    ::GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, expected[i].text);
    EXPECT_EQ(::GetMenuItemID(menu, i), expected[i].id);
  }
  EXPECT_TRUE(::GetMenuState(menu, CRichEditEx::ID_EDIT_COPY, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_FALSE(::GetMenuState(menu, CRichEditEx::ID_EDIT_CLEAR, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_FALSE(::GetMenuState(menu, CRichEditEx::ID_EDIT_SELECT_ALL, MF_BYCOMMAND) & MF_GRAYED);
  ::DestroyMenu(menu);

  ::SendMessageW(view_.GetSafeHwnd(), WM_COMMAND, CRichEditEx::ID_EDIT_SELECT_ALL, 0);
  // Copy is greyed or enabled when the menu is built, so a new menu is needed to see the effect of
  // the selection. The caller owns each menu and destroys it.
  menu = view_.CreateContextMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(::GetMenuState(menu, CRichEditEx::ID_EDIT_COPY, MF_BYCOMMAND) & MF_GRAYED);
  ::DestroyMenu(menu);
}

}  // namespace
