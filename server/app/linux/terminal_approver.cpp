#include "terminal_approver.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>

#include "console_sinks.h"

namespace {

// Reads one line from `fd` until the deadline; false when none came in time
// (or the input ended).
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

ApprovalAnswer ask_on_terminal(void* context, const char* name, const char* address, int timeoutMs) {
  auto* terminal = static_cast<TerminalApprover*>(context);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The phone's name is a GBK text like the log's; the terminal reads UTF-8.
  std::fprintf(terminal->out, "Allow phone \"%s\" (%s) to control this PC? [y/N/always] ",
               gbk_to_utf8(name).c_str(), address);
  std::fflush(terminal->out);
  std::string line;
  if (!read_line(terminal->in, deadline, &line)) {
    std::fputs("\n", terminal->out);
    std::fflush(terminal->out);
    return ApprovalAnswer::refuse;
  }
  const std::string answer = lowered_trimmed(line);
  if (answer == "y" || answer == "yes") return ApprovalAnswer::allow;
  if (answer == "always" || answer == "a") return ApprovalAnswer::always;
  return ApprovalAnswer::refuse;
}
