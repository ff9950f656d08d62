// tavix-server's way of asking the user about an unknown phone (access
// policy `paired`) when standard input is a terminal.
#pragma once

#include <cstdio>

#include "access_policy.h"

struct TerminalApprover {
  int in = 0;            // where the answer is read from
  FILE* out = stdout;    // where the question goes
};

// PhoneApprover asking on the terminal: "y" allows, "always" allows and
// remembers, anything else or no answer within the limit refuses.
ApprovalAnswer ask_on_terminal(void* terminal, const char* name, const char* address, int timeoutMs);
