// tavix-server's question on the terminal, answered through a pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "terminal_approver.h"

namespace {

struct Terminal {
  int answers[2] = {-1, -1};
  char* shown = nullptr;
  size_t shownSize = 0;
  FILE* out = nullptr;
  Terminal() {
    EXPECT_EQ(::pipe(answers), 0);
    out = open_memstream(&shown, &shownSize);
  }
  ~Terminal() {
    ::close(answers[0]);
    if (answers[1] != -1) ::close(answers[1]);
    std::fclose(out);
    std::free(shown);
  }
  ApprovalAnswer ask(const std::string& typed, bool closeAfter, int timeoutMs) {
    if (!typed.empty()) {
      EXPECT_EQ(::write(answers[1], typed.data(), typed.size()), ssize_t(typed.size()));
    }
    if (closeAfter) {
      ::close(answers[1]);
      answers[1] = -1;
    }
    TerminalApprover terminal{answers[0], out};
    return ask_on_terminal(&terminal, "Mi 9", "192.168.1.30", timeoutMs);
  }
  std::string text() {
    std::fflush(out);
    return std::string(shown, shownSize);
  }
};

TEST(TerminalApprover, AnswersTable) {
  struct Case {
    const char* typed;
    ApprovalAnswer answer;
  } cases[] = {
      {"y\n", ApprovalAnswer::allow},      {"Yes\n", ApprovalAnswer::allow},
      {"always\n", ApprovalAnswer::always}, {" ALWAYS \n", ApprovalAnswer::always},
      {"n\n", ApprovalAnswer::refuse},     {"\n", ApprovalAnswer::refuse},
      {"maybe\n", ApprovalAnswer::refuse}, {"y", ApprovalAnswer::refuse},  // the input ended mid-line
  };
  for (const Case& c : cases) {
    Terminal t;
    EXPECT_EQ(t.ask(c.typed, true, 5000), c.answer) << c.typed;
    EXPECT_EQ(t.text().rfind("Allow phone \"Mi 9\" (192.168.1.30) to control this PC? [y/N/always] ", 0), 0u)
        << t.text();
  }
}

TEST(TerminalApprover, NoAnswerWithinTheLimitIsARefusal) {
  Terminal t;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.ask("", false, 300), ApprovalAnswer::refuse);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300)) << "it gave up before the limit";
}

}  // namespace
