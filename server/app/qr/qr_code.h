// QR codes of the page address: the module matrix, and its drawing for a
// text terminal. The window draws the same matrix as a bitmap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Light modules every reader expects around the symbol; the renderers add it.
constexpr int QR_QUIET_ZONE = 4;

// A square of modules, row by row, without the quiet zone.
struct QrMatrix {
  int size = 0;                 // modules per side; 0: nothing encoded
  std::vector<uint8_t> modules;  // size * size entries, 1 = dark

  bool empty() const { return size == 0; }
  // Dark module at column x, row y; anything outside the symbol (the quiet
  // zone included) is light.
  bool dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < size && y < size && modules[static_cast<size_t>(y) * size + x] != 0;
  }
};

// Encodes `text` (its bytes, as UTF-8) at error correction level M or better
// where that fits the same size. Returns an empty matrix when the text does
// not fit any QR code.
QrMatrix encode_qr(const std::string& text);

// Where the matrix and its quiet zone go in a width x height area of pixels:
// the largest whole number of pixels per module that fits (so every module is
// a crisp square), centred. Scale 0 when nothing fits or the matrix is empty.
struct QrPlacement {
  int scale = 0;  // pixels per module
  int left = 0;   // top left corner of the quiet zone's outer edge
  int top = 0;
  int side = 0;   // (size + 2 * QR_QUIET_ZONE) * scale
};
QrPlacement qr_place(const QrMatrix& matrix, int width, int height);

// The matrix with its quiet zone as UTF-8 lines of Unicode half blocks, two
// module rows per line ('█' both light, '▀' top light, '▄' bottom light,
// ' ' both dark), each line ending in '\n'. Light modules are the drawn ones,
// so the code reads dark on light on a terminal with a dark background; an odd
// last row has only its upper half drawn. Empty for an empty matrix.
std::string qr_terminal_text(const QrMatrix& matrix);
