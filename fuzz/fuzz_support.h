// Shared by the fuzz targets: a check that stops the run with a message (the
// fuzzer keeps the input as a crash), and silence for the program's sinks.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "link_state.h"
#include "log_printf.h"

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace fuzz {

// The program's log lines and link states go nowhere: a fuzzer runs millions
// of inputs and its output must stay readable.
inline void quiet_program_sinks() {
  set_log_sink(nullptr);
  set_link_state_sink(nullptr);
}

}  // namespace fuzz
