// Linux backend: key events through the XTest extension of the X display
// named by DISPLAY; they reach X clients only.
#pragma once

#include "key_sink.h"

// Connects to the display and checks for XTest; false when there is neither.
// Should the display go away later, a line says so, and the keys after it try
// to connect again (at most once per retry gap) until it is back.
bool xtest_keys_open();
void xtest_keys_close();
// The least time between two tries to connect again: 1 s (tests shorten it).
void xtest_keys_set_retry_gap(int ms);
const KeySink& xtest_key_sink();
