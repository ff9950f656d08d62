// Linux backend: pointer events through the XTest extension of the X display
// named by DISPLAY; they reach X clients only.
#pragma once

#include "pointer_sink.h"

// Connects to the display and checks for XTest; false when there is neither.
bool xtest_pointer_open();
void xtest_pointer_close();
const PointerSink& xtest_pointer_sink();
