// Test hook of the live view's frames.
#pragma once

// Makes the next `count` JPEG compressions of Live frames fail as a fatal
// libjpeg error (out of memory) would; 0 lets them all through again.
void fail_live_compressions_for_testing(int count);
