// Whether every controller message is logged: true at start, switched by the
// main window's button, read by controller forwarding.
#pragma once

#include <atomic>

extern std::atomic<bool> DetailLogFlag;
