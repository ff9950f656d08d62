#include "web_panel.h"

#include <utility>
#include <vector>

std::wstring web_status_text(bool offered) {
  return offered ? L"用手机扫码, 或在浏览器中打开:" : L"网页控制器未启动";
}

std::wstring utf8_to_wide(const char* text) {
  if (!text || !*text) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::vector<wchar_t> wide(static_cast<size_t>(n));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), n);
  return std::wstring(wide.data());
}

void CQrView::SetMatrix(QrMatrix matrix) {
  m_matrix = std::move(matrix);
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

QrPlacement CQrView::Placement() const {
  RECT client{};
  if (m_hWnd) ::GetClientRect(m_hWnd, &client);
  return qr_place(m_matrix, client.right - client.left, client.bottom - client.top);
}

void CQrView::Draw(HDC dc) const {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
  const QrPlacement place = Placement();
  if (place.scale == 0) return;
  // The quiet zone is the white square's margin; dark modules are filled
  // one by one, whole pixels each, so the code stays crisp at any size.
  RECT square{place.left, place.top, place.left + place.side, place.top + place.side};
  ::FillRect(dc, &square, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  HBRUSH dark = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  const int origin_x = place.left + QR_QUIET_ZONE * place.scale;
  const int origin_y = place.top + QR_QUIET_ZONE * place.scale;
  for (int y = 0; y < m_matrix.size; ++y) {
    for (int x = 0; x < m_matrix.size;) {
      if (!m_matrix.dark(x, y)) {
        ++x;
        continue;
      }
      int run = x;  // a run of dark modules in the row: one rectangle
      while (run < m_matrix.size && m_matrix.dark(run, y)) ++run;
      RECT cell{origin_x + x * place.scale, origin_y + y * place.scale, origin_x + run * place.scale,
                origin_y + (y + 1) * place.scale};
      ::FillRect(dc, &cell, dark);
      x = run;
    }
  }
}

bool CQrView::OnMessage(UINT message, WPARAM wparam, LPARAM, LRESULT& result) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(m_hWnd, &paint);
      Draw(dc);
      ::EndPaint(m_hWnd, &paint);
      result = 0;
      return true;
    }
    case WM_PRINTCLIENT:
      Draw(reinterpret_cast<HDC>(wparam));
      result = 0;
      return true;
    case WM_ERASEBKGND:
      result = 1;  // Draw covers the whole control
      return true;
    default:
      return false;
  }
}

bool CWebPanel::Attach(HWND dialog, int statusId, int qrId, int addressId) {
  m_status = ::GetDlgItem(dialog, statusId);
  m_address = ::GetDlgItem(dialog, addressId);
  return m_status && m_address && m_qrView.Attach(::GetDlgItem(dialog, qrId));
}

void CWebPanel::SetAddress(const char* utf8_address) {
  const std::wstring address = utf8_to_wide(utf8_address);
  // The code carries the address's bytes as given; no code when there is no address.
  m_qrView.SetMatrix(address.empty() ? QrMatrix{} : encode_qr(utf8_address));
  const bool offered = !m_qrView.Matrix().empty();
  ::SetWindowTextW(m_status, web_status_text(offered).c_str());
  ::SetWindowTextW(m_address, offered ? address.c_str() : L"");
}
