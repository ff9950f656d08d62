// Looks at TavixServer's windows from outside, as a user would: finds the
// main dialog or a message box, reads control texts, clicks, closes.
// Texts are printed as UTF-8. Exit code 0 on success, 1 when not found.
//
//   probe list                                 visible top-level windows
//   probe find TIMEOUT_MS                      the main window appears
//   probe gone TIMEOUT_MS                      the main window is gone
//   probe text ID                              text of a control of the main window
//   probe click ID                             click a button of the main window
//   probe post-click ID                        the same, without waiting for what it does
//                                              (a button that opens a message box)
//   probe syscommand N                         post WM_SYSCOMMAND N to the main window
//   probe close                                the close box
//   probe box TITLE TIMEOUT_MS                 a dialog titled TITLE: its static texts
//   probe box-ok TITLE                         press OK (IDOK) in that dialog
//   probe box-click TITLE ID                   click a button (or check box) of that dialog
//   probe rect                                 the main window's place: left top width height
//   probe pixels ID                            a control's pixels as on screen, as a binary
//                                              greyscale PGM on standard output
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kMainTitle[] = L"Dremmo";

void print_utf8(const std::wstring& text) {
  std::string out;
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<size_t>(n));
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  out += "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

// The argument as UTF-16, whatever the ANSI code page makes of argv.
std::wstring wide_arg(int index) {
  int count = 0;
  LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::wstring value = args && index < count ? args[index] : L"";
  if (args) ::LocalFree(args);
  return value;
}

std::wstring window_text(HWND window) {
  // WM_GETTEXT crosses processes; GetWindowText would not read another process's controls.
  LRESULT length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::vector<wchar_t> text(static_cast<size_t>(length) + 1, L'\0');
  ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  return std::wstring(text.data());
}

HWND find_dialog(const wchar_t* title, DWORD timeout_ms) {
  DWORD deadline = ::GetTickCount() + timeout_ms;
  for (;;) {
    if (HWND w = ::FindWindowW(L"#32770", title)) return w;
    if (::GetTickCount() >= deadline) return nullptr;
    ::Sleep(50);
  }
}

BOOL CALLBACK collect_statics(HWND child, LPARAM out) {
  wchar_t cls[32] = {};
  ::GetClassNameW(child, cls, 32);
  if (::lstrcmpiW(cls, L"Static") == 0) {
    std::wstring text = window_text(child);
    if (!text.empty()) reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(text);
  }
  return TRUE;
}

BOOL CALLBACK list_top_level(HWND window, LPARAM) {
  wchar_t cls[64] = {};
  ::GetClassNameW(window, cls, 64);
  if (::IsWindowVisible(window)) print_utf8(std::wstring(cls) + L" \"" + window_text(window) + L"\"");
  return TRUE;
}

// The control's client area as the screen shows it (the window must be
// visible and on top), as a PGM picture.
bool write_control_pixels(HWND control) {
  RECT client{};
  ::GetClientRect(control, &client);
  POINT origin{0, 0};
  ::ClientToScreen(control, &origin);
  const int width = client.right, height = client.bottom;
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = memory ? ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  bool ok = false;
  if (bitmap) {
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ok = ::BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY) != FALSE;
    ::GdiFlush();
    if (ok) {
      std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
      const auto* pixel = static_cast<const unsigned char*>(bits);  // B, G, R, unused
      for (int i = 0; i < width * height; ++i, pixel += 4)
        out += static_cast<char>((pixel[2] * 299 + pixel[1] * 587 + pixel[0] * 114) / 1000);
      DWORD written = 0;
      ok = ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
                       nullptr) &&
           written == out.size();
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
  }
  if (memory) ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return ok;
}

int usage() {
  print_utf8(L"usage: probe find|gone|text|click|post-click|syscommand|close|box|box-ok|box-click|rect|pixels ...");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : ""; };

  if (command == "list") {
    ::EnumWindows(list_top_level, 0);
    return 0;
  }
  if (command == "find") return find_dialog(kMainTitle, std::strtoul(arg(2), nullptr, 10)) ? 0 : 1;
  if (command == "gone") {
    DWORD deadline = ::GetTickCount() + std::strtoul(arg(2), nullptr, 10);
    while (::FindWindowW(L"#32770", kMainTitle)) {
      if (::GetTickCount() >= deadline) return 1;
      ::Sleep(50);
    }
    return 0;
  }
  if (command == "box-click") {
    HWND box = find_dialog(wide_arg(2).c_str(), 0);
    HWND control = box ? ::GetDlgItem(box, std::atoi(arg(3))) : nullptr;
    if (!control) return 1;
    ::SendMessageW(control, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == "box" || command == "box-ok") {
    std::wstring title = wide_arg(2);
    HWND box = find_dialog(title.c_str(), command == "box" ? std::strtoul(arg(3), nullptr, 10) : 0);
    if (!box) return 1;
    if (command == "box-ok") {
      ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return 0;
    }
    std::vector<std::wstring> texts;
    ::EnumChildWindows(box, collect_statics, reinterpret_cast<LPARAM>(&texts));
    for (const std::wstring& t : texts) print_utf8(t);
    return 0;
  }

  HWND main_window = find_dialog(kMainTitle, 0);
  if (!main_window) return 1;
  if (command == "text") {
    HWND control = ::GetDlgItem(main_window, std::atoi(arg(2)));
    if (!control) return 1;
    print_utf8(window_text(control));
    return 0;
  }
  if (command == "rect") {
    RECT r{};
    ::GetWindowRect(main_window, &r);
    print_utf8(std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " + std::to_wstring(r.right - r.left) +
               L" " + std::to_wstring(r.bottom - r.top));
    return 0;
  }
  if (command == "pixels") {
    HWND control = ::GetDlgItem(main_window, std::atoi(arg(2)));
    return control && write_control_pixels(control) ? 0 : 1;
  }
  if (command == "click") {
    int id = std::atoi(arg(2));
    HWND control = ::GetDlgItem(main_window, id);
    if (!control) return 1;
    ::SendMessageW(main_window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    return 0;
  }
  if (command == "post-click") {
    int id = std::atoi(arg(2));
    HWND control = ::GetDlgItem(main_window, id);
    if (!control) return 1;
    ::PostMessageW(main_window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    return 0;
  }
  if (command == "syscommand") {
    ::PostMessageW(main_window, WM_SYSCOMMAND, std::strtoul(arg(2), nullptr, 0), 0);
    return 0;
  }
  if (command == "close") {
    ::PostMessageW(main_window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  return usage();
}
