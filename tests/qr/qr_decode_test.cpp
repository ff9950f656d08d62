// The terminal drawing read by a real QR decoder: the text is painted as a
// dark terminal would show it (half blocks in a light colour on black), saved
// as a greyscale picture and handed to zbarimg.
#include "qr_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "qr_text_grid.h"

namespace {

constexpr int kScale = 4;   // picture pixels per module
constexpr int kMargin = 6;  // dark terminal around the drawing, in modules

bool have_zbarimg() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

// Paints the grid light on black and writes a binary PGM. (zbarimg reads only
// dark-on-light codes, so this also proves which modules are drawn.)
bool write_picture(const QrTextGrid& grid, const std::string& path) {
  const int rows = static_cast<int>(grid.light.size());
  const int cols = static_cast<int>(grid.light[0].size());
  const int width = (cols + 2 * kMargin) * kScale;
  const int height = (rows + 2 * kMargin) * kScale;
  std::string pixels(static_cast<size_t>(width) * height, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int row = y / kScale - kMargin;
      const int col = x / kScale - kMargin;
      const bool light = row >= 0 && col >= 0 && row < rows && col < cols && grid.light[row][col];
      pixels[static_cast<size_t>(y) * width + x] = static_cast<char>(light ? 230 : 20);
    }
  }
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << width << " " << height << "\n255\n";
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(out);
}

// What zbarimg reads in the picture; empty when it finds no code.
std::string decode(const std::string& path) {
  const std::string command = "zbarimg --raw -q '" + path + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::string();
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(QrDecodeTest, TerminalDrawingScansOnADarkTerminal) {
  if (!have_zbarimg()) GTEST_SKIP() << "zbarimg missing (scripts/setup installs zbar-tools)";
  const std::string addresses[] = {
      "http://192.168.100.200:6420/?t=0123456789abcdef0123456789abcdef",  // version 5
      "http://10.0.0.7:6424/?t=fedcba9876543210fedcba9876543210",         // version 4
      "http://127.0.0.1:6421/?t=00000000000000000000000000000000",
  };
  for (const std::string& address : addresses) {
    const QrTextGrid grid = read_qr_text(qr_terminal_text(encode_qr(address)));
    ASSERT_TRUE(grid.valid && !grid.light.empty()) << address;
    const std::string path = ::testing::TempDir() + "qr_terminal.pgm";
    ASSERT_TRUE(write_picture(grid, path));
    EXPECT_EQ(decode(path), address);
    std::remove(path.c_str());
  }
}

TEST(QrDecodeTest, TheDecoderTellsAPictureWithoutACodeApart) {
  if (!have_zbarimg()) GTEST_SKIP() << "zbarimg missing (scripts/setup installs zbar-tools)";
  // Half the code's rows: no finder pattern at the bottom, nothing to read.
  QrTextGrid grid = read_qr_text(qr_terminal_text(encode_qr("http://10.0.0.7:6424/?t=x")));
  ASSERT_TRUE(grid.valid);
  grid.light.resize(grid.light.size() / 2);
  const std::string path = ::testing::TempDir() + "qr_half.pgm";
  ASSERT_TRUE(write_picture(grid, path));
  EXPECT_EQ(decode(path), "");
  std::remove(path.c_str());
}

}  // namespace
