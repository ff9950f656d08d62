// tavix-server's question on the terminal. Each case runs in a session of its
// own whose controlling terminal is a pseudo-terminal: the asking process is
// in the terminal's foreground or in a background process group, its
// question goes to the terminal or elsewhere, and the test types at the
// terminal's other side as the user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal_approver.h"

namespace {

enum class Group { foreground, background };
enum class Output { terminal, pipe };
enum class Input { terminal, null };

struct Asking {
  Group group = Group::foreground;
  Output output = Output::terminal;
  Input input = Input::terminal;
  std::string name = "Mi 9";
  int timeoutMs = 10000;
};

// What the asking process reports: its answer, whether the question went to
// the "without a terminal" path, and whether it was stopped by the terminal.
struct Report {
  bool done = false;
  bool stopped = false;
  ApprovalAnswer answer = ApprovalAnswer::refuse;
  bool withoutTerminal = false;
};

bool g_without_terminal_called = false;

ApprovalAnswer note_without_terminal(void*, const char*, const char*, int) {
  g_without_terminal_called = true;
  return ApprovalAnswer::refuse;
}

class TerminalSession {
 public:
  explicit TerminalSession(const Asking& setup) {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    int report[2], go[2], out[2];
    if (::pipe(report) != 0 || ::pipe(go) != 0 || ::pipe(out) != 0) return;
    leader_ = ::fork();
    if (leader_ == 0) {
      ::close(master_);
      ::close(report[0]);
      ::close(go[1]);
      ::close(out[0]);
      run_session(setup, slave, report[1], go[0], out[1]);
    }
    ::close(slave);
    ::close(report[1]);
    ::close(go[0]);
    ::close(out[1]);
    report_ = report[0];
    go_ = go[1];
    out_ = out[0];
  }
  ~TerminalSession() {
    if (leader_ > 0) {
      ::kill(leader_, SIGKILL);
      ::waitpid(leader_, nullptr, 0);
    }
    for (int fd : {master_, report_, go_, out_})
      if (fd >= 0) ::close(fd);
  }

  bool started() const { return leader_ > 0; }
  // Lets the asking process ask.
  void ask() { ASSERT_EQ(::write(go_, "g", 1), 1); }
  void type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }

  // Reads what the terminal shows until it holds `piece`.
  bool wait_for_screen(const std::string& piece, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (screen_.find(piece) == std::string::npos) {
      if (!read_some(master_, &screen_, deadline)) return false;
    }
    return true;
  }
  Report wait_for_report(int ms = 20000) {
    Report r;
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (bytes.empty() && read_some(report_, &bytes, deadline)) {
    }
    if (bytes.empty()) return r;
    r.done = true;
    if (bytes[0] == 'S') {
      r.stopped = true;
      return r;
    }
    const int code = bytes[0] - '0';
    r.answer = static_cast<ApprovalAnswer>(code & 3);
    r.withoutTerminal = (code & 4) != 0;
    return r;
  }
  // Everything the terminal showed so far (after a short drain).
  const std::string& screen() {
    read_some(master_, &screen_, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    return screen_;
  }
  // What went to the output that is not the terminal.
  std::string piped() {
    std::string text;
    read_some(out_, &text, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    return text;
  }

 private:
  static bool read_some(int fd, std::string* into, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into->append(buffer, size_t(n));
    return true;
  }

  // The session leader (a shell, as it were): makes the terminal its
  // controlling terminal, with `tostop` so that a background write would stop
  // the writer, then runs the asking process and watches it for a stop.
  [[noreturn]] static void run_session(const Asking& setup, int slave, int report, int go, int out) {
    ::setsid();
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(101);
    termios modes{};
    ::tcgetattr(slave, &modes);
    modes.c_lflag |= TOSTOP;
    ::tcsetattr(slave, TCSANOW, &modes);
    const pid_t asker = ::fork();
    if (asker == 0) {
      if (setup.group == Group::background) ::setpgid(0, 0);
      char byte;
      if (::read(go, &byte, 1) != 1) ::_exit(102);
      const int in = setup.input == Input::terminal ? slave : ::open("/dev/null", O_RDONLY);
      FILE* shown = ::fdopen(::dup(setup.output == Output::terminal ? slave : out), "w");
      TerminalApprover terminal{in, shown, note_without_terminal};
      const ApprovalAnswer answer =
          ask_on_terminal(&terminal, setup.name.c_str(), "192.168.1.30", setup.timeoutMs);
      const char code = char('0' + int(answer) + (g_without_terminal_called ? 4 : 0));
      ::write(report, &code, 1);
      ::_exit(0);
    }
    if (setup.group == Group::background) ::setpgid(asker, asker);
    int status = 0;
    while (::waitpid(asker, &status, WUNTRACED) == -1 && errno == EINTR) {
    }
    if (WIFSTOPPED(status)) {
      ::write(report, "S", 1);
      ::kill(asker, SIGKILL);
      ::waitpid(asker, &status, 0);
    }
    ::_exit(0);
  }

  int master_ = -1;
  std::string screen_;
  int report_ = -1;
  int go_ = -1;
  int out_ = -1;
  pid_t leader_ = -1;
};

const char kQuestion[] = "Allow phone \"Mi 9\" (192.168.1.30) to control this PC? [y/N/always] ";

TEST(TerminalApprover, AnswersTable) {
  struct Case {
    const char* typed;
    ApprovalAnswer answer;
  } cases[] = {
      {"y\n", ApprovalAnswer::allow},       {"Yes\n", ApprovalAnswer::allow},
      {"always\n", ApprovalAnswer::always}, {" ALWAYS \n", ApprovalAnswer::always},
      {"n\n", ApprovalAnswer::refuse},      {"\n", ApprovalAnswer::refuse},
      {"maybe\n", ApprovalAnswer::refuse},  {"y\x04\x04", ApprovalAnswer::refuse},  // the input ended mid-line
  };
  for (const Case& c : cases) {
    TerminalSession session{Asking{}};
    ASSERT_TRUE(session.started());
    session.ask();
    ASSERT_TRUE(session.wait_for_screen(kQuestion)) << session.screen();
    session.type(c.typed);
    const Report report = session.wait_for_report();
    ASSERT_TRUE(report.done) << c.typed;
    EXPECT_FALSE(report.withoutTerminal);
    EXPECT_EQ(report.answer, c.answer) << c.typed;
    EXPECT_EQ(session.screen().find(kQuestion), 0u) << session.screen();
  }
}

TEST(TerminalApprover, NoAnswerWithinTheLimitIsARefusal) {
  Asking setup;
  setup.timeoutMs = 300;
  TerminalSession session(setup);
  ASSERT_TRUE(session.started());
  const auto start = std::chrono::steady_clock::now();
  session.ask();
  const Report report = session.wait_for_report();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(report.done);
  EXPECT_EQ(report.answer, ApprovalAnswer::refuse);
  EXPECT_FALSE(report.withoutTerminal);
  EXPECT_GE(waited, std::chrono::milliseconds(300)) << "it gave up before the limit";
}

// "y⏎" typed before the question (late for an earlier one, or by chance) is
// thrown away: only what is typed after the question answers it.
TEST(TerminalApprover, InputTypedBeforeTheQuestionDoesNotAnswerIt) {
  Asking setup;
  setup.timeoutMs = 500;
  TerminalSession session(setup);
  ASSERT_TRUE(session.started());
  session.type("y\n");
  ASSERT_TRUE(session.wait_for_screen("y\r\n")) << "the terminal did not take the line";
  session.ask();
  const Report report = session.wait_for_report();
  ASSERT_TRUE(report.done);
  EXPECT_EQ(report.answer, ApprovalAnswer::refuse);
  EXPECT_NE(session.screen().find(kQuestion), std::string::npos) << session.screen();
}

// Asked only where the user sees the question and answers it: on the
// process's terminal, in its foreground. Otherwise the "without a terminal"
// path decides at once, and nothing stops the process (`tostop` is on).
TEST(TerminalApprover, AskedOnlyInTheTerminalsForeground) {
  struct Case {
    const char* what;
    Asking setup;
    bool asked;
  } cases[] = {
      {"foreground, question on the terminal", {Group::foreground, Output::terminal, Input::terminal}, true},
      {"background job", {Group::background, Output::terminal, Input::terminal}, false},
      {"background job, output to a file", {Group::background, Output::pipe, Input::terminal}, false},
      {"output to a file", {Group::foreground, Output::pipe, Input::terminal}, false},
      {"input not a terminal", {Group::foreground, Output::terminal, Input::null}, false},
  };
  for (const Case& c : cases) {
    TerminalSession session(c.setup);
    ASSERT_TRUE(session.started());
    const auto start = std::chrono::steady_clock::now();
    session.ask();
    if (c.asked) {
      ASSERT_TRUE(session.wait_for_screen(kQuestion)) << c.what << ": " << session.screen();
      session.type("y\n");
    }
    const Report report = session.wait_for_report();
    ASSERT_TRUE(report.done) << c.what;
    EXPECT_FALSE(report.stopped) << c.what << ": stopped by the terminal";
    EXPECT_EQ(report.withoutTerminal, !c.asked) << c.what;
    EXPECT_EQ(report.answer, c.asked ? ApprovalAnswer::allow : ApprovalAnswer::refuse) << c.what;
    if (!c.asked) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what << ": it waited";
      EXPECT_EQ(session.screen().find("Allow phone"), std::string::npos) << c.what;
      EXPECT_EQ(session.piped().find("Allow phone"), std::string::npos) << c.what;
    }
  }
}

// A name from the network cannot write to the terminal: its escape
// sequences and line ends arrive as '?', its GBK text as UTF-8.
TEST(TerminalApprover, TheNameReachesTheTerminalWithoutControlCharacters) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"\x1b[2K\r\x1b]0;pwned\x07" "Allow phone \"Mom\" (192.168.1.10)\x1b[8m",
       "?[2K??]0;pwned?Allow phone \"Mom\" (192.168.1.10)?[8m"},
      {"\xD5\xC5\xC8\xFD\n\xC2\x9B", "张三?聸"},  // GBK 张三, LF, and C2 9B (聸 in GBK, no C1 control)
  };
  for (const Case& c : cases) {
    Asking setup;
    setup.name = c.name;
    TerminalSession session(setup);
    ASSERT_TRUE(session.started());
    session.ask();
    const std::string question = "Allow phone \"" + c.shown + "\" (192.168.1.30) to control this PC? [y/N/always] ";
    ASSERT_TRUE(session.wait_for_screen(question)) << session.screen();
    session.type("n\n");
    ASSERT_TRUE(session.wait_for_report().done);
    EXPECT_EQ(session.screen().find_first_of("\x1b\x07"), std::string::npos) << session.screen();
  }
}

}  // namespace
