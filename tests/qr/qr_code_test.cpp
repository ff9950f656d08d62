#include "qr_code.h"

#include <gtest/gtest.h>

#include <string>

#include "qr_text_grid.h"

namespace {

// A page address of the length the server hands out: LAN address, port, token.
const std::string kAddress = "http://192.168.100.200:6420/?t=0123456789abcdef0123456789abcdef";

// The 7x7 finder pattern with its light separator, top left corner at (x, y):
// dark ring, light ring, dark 3x3 core.
::testing::AssertionResult finder_at(const QrMatrix& m, int x0, int y0) {
  for (int dy = 0; dy < 7; ++dy) {
    for (int dx = 0; dx < 7; ++dx) {
      const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
      const bool want_dark = ring != 2;
      if (m.dark(x0 + dx, y0 + dy) != want_dark)
        return ::testing::AssertionFailure() << "module (" << x0 + dx << "," << y0 + dy << ") should be "
                                             << (want_dark ? "dark" : "light");
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(QrMatrixTest, SizeFollowsTheTextAtLevelM) {
  // Byte-mode capacities at level M: version 1 holds 14 bytes, 2 holds 26,
  // 4 holds 62, 40 holds 2331. At level L version 1 would hold 17 bytes.
  const struct {
    size_t length;
    int size;
  } cases[] = {
      {0, 21}, {14, 21}, {15, 25}, {26, 25}, {62, 33}, {63, 37}, {2331, 177}, {2332, 0},
  };
  for (const auto& c : cases) {
    const QrMatrix m = encode_qr(std::string(c.length, 'a'));
    EXPECT_EQ(m.size, c.size) << c.length << " bytes";
    EXPECT_EQ(m.modules.size(), static_cast<size_t>(c.size) * c.size) << c.length << " bytes";
  }
  EXPECT_EQ(encode_qr(kAddress).size, 37);  // version 5: 63 bytes
}

TEST(QrMatrixTest, FinderPatternsSitInThreeCorners) {
  for (const std::string& text : {std::string("HELLO WORLD"), kAddress}) {
    const QrMatrix m = encode_qr(text);
    ASSERT_FALSE(m.empty()) << text;
    const int far = m.size - 7;
    EXPECT_TRUE(finder_at(m, 0, 0)) << text;
    EXPECT_TRUE(finder_at(m, far, 0)) << text;
    EXPECT_TRUE(finder_at(m, 0, far)) << text;
    EXPECT_FALSE(finder_at(m, far, far)) << text;  // a mirrored matrix would have one here
    // The module every code has dark, beside the bottom left finder: catches a transposed matrix.
    EXPECT_TRUE(m.dark(8, m.size - 8)) << text;
    // The timing patterns between the finders alternate, starting dark.
    for (int i = 8; i < m.size - 8; ++i) {
      EXPECT_EQ(m.dark(i, 6), i % 2 == 0) << text << " column " << i;
      EXPECT_EQ(m.dark(6, i), i % 2 == 0) << text << " row " << i;
    }
  }
}

TEST(QrMatrixTest, OutsideTheSymbolIsLight) {
  const QrMatrix m = encode_qr(kAddress);
  for (int i = -QR_QUIET_ZONE; i < m.size + QR_QUIET_ZONE; ++i) {
    EXPECT_FALSE(m.dark(i, -1));
    EXPECT_FALSE(m.dark(-1, i));
    EXPECT_FALSE(m.dark(i, m.size));
    EXPECT_FALSE(m.dark(m.size, i));
  }
  EXPECT_TRUE(m.dark(0, 0));
  EXPECT_TRUE(m.dark(m.size - 1, 0));
}

TEST(QrPlaceTest, WholePixelsPerModuleCentred) {
  const QrMatrix m = encode_qr(kAddress);  // 37 modules, 45 with the quiet zone
  ASSERT_EQ(m.size, 37);
  const struct {
    int width, height;
    int scale, left, top;
  } cases[] = {
      {45, 45, 1, 0, 0},        // exactly one pixel per module
      {44, 200, 0, 0, 0},       // too narrow for one
      {200, 180, 4, 10, 0},     // the shorter side decides: 180 / 45
      {181, 230, 4, 0, 25},     // the pixel left over stays at the right
      {224, 224, 4, 22, 22},    // 224 / 45 is 4.97: rounded down, never stretched
      {900, 900, 20, 0, 0},
  };
  for (const auto& c : cases) {
    const QrPlacement p = qr_place(m, c.width, c.height);
    EXPECT_EQ(p.scale, c.scale) << c.width << "x" << c.height;
    EXPECT_EQ(p.side, 45 * c.scale) << c.width << "x" << c.height;
    if (c.scale == 0) continue;
    EXPECT_EQ(p.left, c.left) << c.width << "x" << c.height;
    EXPECT_EQ(p.top, c.top) << c.width << "x" << c.height;
  }
  EXPECT_EQ(qr_place(QrMatrix{}, 500, 500).scale, 0);
}

TEST(QrTerminalTextTest, EmptyMatrixDrawsNothing) {
  EXPECT_EQ(qr_terminal_text(QrMatrix{}), "");
  EXPECT_EQ(qr_terminal_text(encode_qr(std::string(3000, 'a'))), "");
}

TEST(QrTerminalTextTest, TwoModuleRowsPerLineWithTheLightModulesDrawn) {
  for (const std::string& text : {std::string("HELLO WORLD"), kAddress}) {
    const QrMatrix m = encode_qr(text);
    ASSERT_FALSE(m.empty());
    const std::string drawn = qr_terminal_text(m);
    const int side = m.size + 2 * QR_QUIET_ZONE;  // always odd
    const QrTextGrid grid = read_qr_text(drawn);
    ASSERT_TRUE(grid.valid) << drawn;
    ASSERT_EQ(grid.lines, static_cast<size_t>((side + 1) / 2)) << text;
    ASSERT_EQ(grid.light[0].size(), static_cast<size_t>(side)) << text;
    // Every cell of the grid is the module's lightness, the quiet zone light.
    for (int row = 0; row < side; ++row)
      for (int col = 0; col < side; ++col)
        ASSERT_EQ(grid.light[row][col], !m.dark(col - QR_QUIET_ZONE, row - QR_QUIET_ZONE))
            << text << " row " << row << " column " << col;
    // The odd last row is drawn in top halves only: below it is the terminal.
    for (int col = 0; col < side; ++col) EXPECT_FALSE(grid.light[side][col]) << text << " column " << col;
  }
}

TEST(QrTerminalTextTest, LinesAsTheyAppear) {
  const QrMatrix m = encode_qr("HELLO WORLD");  // 21 modules, 29 with the quiet zone
  ASSERT_EQ(m.size, 21);
  std::vector<std::string> lines;
  const std::string drawn = qr_terminal_text(m);
  for (size_t start = 0, end; (end = drawn.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(drawn.substr(start, end - start));
  ASSERT_EQ(lines.size(), 15u);
  std::string full, top_only;
  for (int i = 0; i < 29; ++i) {
    full += "\xE2\x96\x88";
    top_only += "\xE2\x96\x80";
  }
  EXPECT_EQ(lines[0], full);  // quiet zone rows -4 and -3
  EXPECT_EQ(lines[1], full);  // rows -2 and -1
  // Rows 0 and 1 begin with the top left finder's edge over its light ring:
  // four quiet columns, one dark column, five cells dark over light, one dark.
  const std::string lower = "\xE2\x96\x84";
  const std::string block = "\xE2\x96\x88";
  EXPECT_EQ(lines[2].substr(0, 4 * 3 + 1 + 5 * 3 + 1), block + block + block + block + " " + lower + lower + lower +
                                                           lower + lower + " ");
  EXPECT_EQ(lines[14], top_only);  // row 24, the last quiet row, alone
}

}  // namespace
