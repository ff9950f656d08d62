// Linux backend: key events through the XTest extension of the X display
// named by DISPLAY; they reach X clients only.
#pragma once

#include "key_sink.h"

// Connects to the display and checks for XTest; false when there is neither.
bool xtest_keys_open();
void xtest_keys_close();
const KeySink& xtest_key_sink();
