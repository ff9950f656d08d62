// Reads the terminal drawing of a QR code back into light and dark cells, as
// a terminal with a dark background would show them: each character is a
// top and a bottom half.
#pragma once

#include <string>
#include <vector>

struct QrTextGrid {
  std::vector<std::vector<bool>> light;  // [row][column], two rows per line
  bool valid = true;                     // only the four half-block cells, equal line lengths
  size_t lines = 0;
};

inline QrTextGrid read_qr_text(const std::string& text) {
  QrTextGrid grid;
  size_t width = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      grid.valid = false;  // every line ends in '\n'
      end = text.size();
    }
    std::vector<bool> top, bottom;
    for (size_t i = start; i < end;) {
      if (text[i] == ' ') {
        top.push_back(false);
        bottom.push_back(false);
        ++i;
        continue;
      }
      const std::string cell = text.substr(i, 3);
      if (cell == "\xE2\x96\x88") {  // █
        top.push_back(true);
        bottom.push_back(true);
      } else if (cell == "\xE2\x96\x80") {  // ▀
        top.push_back(true);
        bottom.push_back(false);
      } else if (cell == "\xE2\x96\x84") {  // ▄
        top.push_back(false);
        bottom.push_back(true);
      } else {
        grid.valid = false;
        return grid;
      }
      i += 3;
    }
    if (grid.lines == 0) width = top.size();
    if (top.size() != width) grid.valid = false;
    grid.light.push_back(top);
    grid.light.push_back(bottom);
    ++grid.lines;
    start = end + 1;
  }
  return grid;
}
