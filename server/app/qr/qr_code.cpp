#include "qr_code.h"

#include <qrcodegen.hpp>

#include <algorithm>
#include <exception>

QrMatrix encode_qr(const std::string& text) {
  QrMatrix matrix;
  try {
    // encodeText picks the smallest version and raises the level while the
    // text still fits that version.
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    const int size = code.getSize();
    matrix.modules.resize(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) matrix.modules[static_cast<size_t>(y) * size + x] = code.getModule(x, y) ? 1 : 0;
    matrix.size = size;
  } catch (const std::exception&) {
    // Too long for any version (or out of memory): no code to show.
    matrix = QrMatrix{};
  }
  return matrix;
}

QrPlacement qr_place(const QrMatrix& matrix, int width, int height) {
  QrPlacement placement;
  if (matrix.empty() || width <= 0 || height <= 0) return placement;
  const int modules = matrix.size + 2 * QR_QUIET_ZONE;
  placement.scale = std::min(width, height) / modules;
  if (placement.scale == 0) return placement;
  placement.side = modules * placement.scale;
  placement.left = (width - placement.side) / 2;
  placement.top = (height - placement.side) / 2;
  return placement;
}

std::string qr_terminal_text(const QrMatrix& matrix) {
  if (matrix.empty()) return std::string();
  static const char* const kCells[4] = {
      " ",             // both dark
      "\xE2\x96\x80",  // ▀ top light
      "\xE2\x96\x84",  // ▄ bottom light
      "\xE2\x96\x88",  // █ both light
  };
  const int first = -QR_QUIET_ZONE;
  const int end = matrix.size + QR_QUIET_ZONE;
  std::string out;
  for (int y = first; y < end; y += 2) {
    for (int x = first; x < end; ++x) {
      const bool topLight = !matrix.dark(x, y);
      // Below an odd last row is the terminal's own dark background.
      const bool bottomLight = y + 1 < end && !matrix.dark(x, y + 1);
      out += kCells[(topLight ? 1 : 0) | (bottomLight ? 2 : 0)];
    }
    out += '\n';
  }
  return out;
}
