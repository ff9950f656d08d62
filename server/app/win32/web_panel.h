// The main window's panel for the browser controller: the page address as a
// QR code to scan and as text to copy, or a note that the page is not offered.
#pragma once

#include "dialog_layer.h"
#include "qr_code.h"

#include <string>

// "网页控制器未启动" until an address is known; afterwards a line telling what
// to do with the code and the address.
std::wstring web_status_text(bool offered);
// UTF-8 to UTF-16; empty for null or invalid text.
std::wstring utf8_to_wide(const char* text);

// A static control that draws a QR code itself: dark modules on white, a
// quiet zone of four modules, a whole number of pixels per module, centred;
// the rest of the control in the dialog's colour. Nothing but that colour
// while it holds no code.
class CQrView : public CControl {
 public:
  void SetMatrix(QrMatrix matrix);
  const QrMatrix& Matrix() const { return m_matrix; }
  // Where the code lies in the control's client area.
  QrPlacement Placement() const;
  void Draw(HDC dc) const;

 protected:
  bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

 private:
  QrMatrix m_matrix;
};

// The panel's three controls, found in the dialog by their ids.
class CWebPanel {
 public:
  bool Attach(HWND dialog, int statusId, int qrId, int addressId);
  // The page address (UTF-8); null or empty: the page is not offered.
  void SetAddress(const char* utf8_address);

  CQrView& QrView() { return m_qrView; }

 private:
  HWND m_status = nullptr;
  HWND m_address = nullptr;
  CQrView m_qrView;
};
