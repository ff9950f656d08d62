#include "terminal_approver.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>

#include "console_sinks.h"
#include "name_text.h"

namespace {

bool in_foreground(int terminal) {
  const pid_t foreground = ::tcgetpgrp(terminal);
  return foreground != -1 && foreground == ::getpgrp();
}

// Reads one line from `fd` until the deadline; false when none came in time,
// the input ended, or the process left the terminal's foreground.
bool read_line(int fd, std::chrono::steady_clock::time_point deadline, std::string* line) {
  line->clear();
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;  // the clock decides when the limit is over
    if (r < 0) return false;
    // Sent to the background meanwhile: reading now would stop the process.
    if (!in_foreground(fd)) return false;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    if (line->size() < 64) *line += c;
  }
}

std::string lowered_trimmed(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool question_reaches_terminal(int in, FILE* out) {
  if (!out || !::isatty(in)) return false;
  const int out_fd = ::fileno(out);
  if (out_fd < 0 || !::isatty(out_fd)) return false;
  struct stat in_stat {}, out_stat {};
  if (::fstat(in, &in_stat) != 0 || ::fstat(out_fd, &out_stat) != 0) return false;
  if (in_stat.st_rdev != out_stat.st_rdev) return false;  // two different terminals
  return in_foreground(in);
}

ApprovalAnswer ask_on_terminal(void* context, const char* name, const char* address, int timeoutMs) {
  auto* terminal = static_cast<TerminalApprover*>(context);
  if (!question_reaches_terminal(terminal->in, terminal->out)) {
    return terminal->withoutTerminal ? terminal->withoutTerminal(nullptr, name, address, timeoutMs)
                                     : ApprovalAnswer::refuse;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Whatever was typed before (a late answer to an earlier question, keys
  // pressed by chance) must not answer this one.
  ::tcflush(terminal->in, TCIFLUSH);
  // The phone's name is a GBK text like the log's; the terminal reads UTF-8
  // and would act on escape sequences in it.
  std::fprintf(terminal->out, "Allow phone \"%s\" (%s) to control this PC? [y/N/always] ",
               gbk_to_utf8(replace_control_characters(name ? name : "", TextEncoding::gbk)).c_str(),
               replace_control_characters(address ? address : "", TextEncoding::gbk).c_str());
  std::fflush(terminal->out);
  std::string line;
  if (!read_line(terminal->in, deadline, &line)) {
    if (in_foreground(terminal->in)) {
      std::fputs("\n", terminal->out);
      std::fflush(terminal->out);
    }
    return ApprovalAnswer::refuse;
  }
  const std::string answer = lowered_trimmed(line);
  if (answer == "y" || answer == "yes") return ApprovalAnswer::allow;
  if (answer == "always" || answer == "a") return ApprovalAnswer::always;
  return ApprovalAnswer::refuse;
}
