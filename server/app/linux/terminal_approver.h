// tavix-server's way of asking the user about an unknown phone (access
// policy `paired`) on its terminal.
#pragma once

#include <cstdio>

#include "access_policy.h"

struct TerminalApprover {
  int in = 0;            // where the answer is read from
  FILE* out = stdout;    // where the question goes
  // What happens when there is no terminal to ask on (nullptr: a refusal).
  PhoneApprover withoutTerminal = nullptr;
};

// Whether a question written to `out` and answered on `in` reaches the user:
// `in` is this process's terminal, `out` goes to that same terminal, and the
// process is in the terminal's foreground process group (a background job
// that read from it, or wrote with `tostop`, would be stopped).
bool question_reaches_terminal(int in, FILE* out);

// PhoneApprover asking on the terminal: "y" allows, "always" allows and
// remembers, anything else or no answer within the limit refuses. What was
// typed before the question is discarded, so it cannot answer it. When the
// question would not reach the terminal (see above), the terminal's
// `withoutTerminal` decides instead; so a server in the background never
// stops on the terminal's signals.
ApprovalAnswer ask_on_terminal(void* terminal, const char* name, const char* address, int timeoutMs);
