// The tavix-phone command line: parses the arguments, runs one command and
// returns the process exit code. Kept apart from main() so that the tests can
// run commands in-process against their loopback fakes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace phone {

// Exit codes, also listed in the usage text.
enum ExitCode {
  PHONE_EXIT_OK = 0,
  PHONE_EXIT_NETWORK = 1,      // connection lost, bad reply, empty snapshot, other socket failure
  PHONE_EXIT_USAGE = 2,        // bad command line
  PHONE_EXIT_REFUSED = 3,      // connection refused
  PHONE_EXIT_TIMED_OUT = 4,    // no discovery answer, connect or reply within --timeout
  PHONE_EXIT_TURNED_AWAY = 5,  // another phone is connected
  PHONE_EXIT_FILE = 6,         // the output file cannot be written
};

// args: the arguments after the program name.
int run_phone_cli(const std::vector<std::string>& args, FILE* out, FILE* err);

const char* phone_usage_text();

}  // namespace phone
