#include "console_sinks.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "link_state.h"
#include "log_printf.h"

namespace {

// stdout's lock, so lines from several threads never interleave.
std::mutex g_console_lock;

// The one GBK converter: an iconv_t keeps its state and the caller's buffers
// in itself, so two threads converting at once corrupt each other's output.
// Its lock is taken only inside gbk_to_utf8 and nothing else is taken under it.
struct GbkConverter {
  std::mutex lock;
  iconv_t cd = iconv_open("UTF-8", "GBK");
};

void print_line(const std::string& utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void log_line(const char* text) {
  const std::string line = console_log_line(text);
  std::lock_guard<std::mutex> lock(g_console_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void link_state(int code, const char* text) {
  std::string line;
  if (code == LINK_CONNECTED)
    line = "当前状态: 已连接到" + gbk_to_utf8(text ? text : "");
  else if (code == LINK_DISCONNECTED)
    line = "当前状态: 未连接";
  else
    return;  // receiving does not change the status line
  std::lock_guard<std::mutex> lock(g_console_lock);
  print_line(line);
}

}  // namespace

std::string gbk_to_utf8(const std::string& gbk) {
  static GbkConverter shared;
  std::lock_guard<std::mutex> lock(shared.lock);
  const iconv_t converter = shared.cd;
  if (converter == reinterpret_cast<iconv_t>(-1)) return gbk;
  std::string out;
  out.reserve(gbk.size() * 3 / 2 + 4);
  char* in = const_cast<char*>(gbk.data());
  size_t in_left = gbk.size();
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  while (in_left > 0) {
    char buffer[512];
    char* o = buffer;
    size_t o_left = sizeof buffer;
    size_t r = iconv(converter, &in, &in_left, &o, &o_left);
    out.append(buffer, size_t(o - buffer));
    if (r == size_t(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not GBK
      ++in;
      --in_left;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string console_log_line(const char* text) {
  std::string line = log_time_stamp() + gbk_to_utf8(text ? text : "");
  // Most of the program's texts end in a line break (the Windows window
  // starts a line of its own either way); one entry is one line here.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  line += '\n';
  return line;
}

std::string log_time_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return {};
  char text[128];
  size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(text, n);
}

void install_console_sinks() {
  set_log_sink(log_line);
  set_link_state_sink(link_state);
}
