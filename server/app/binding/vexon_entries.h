// The four exports of the controller library as the program calls them:
// cdecl functions of 32-bit Windows, looked up by their undecorated names.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define VEXON_CALL __cdecl
#else
#define VEXON_CALL
#endif

// One (field index, value) pair handed to Vexon_PostMulitBtnMSG: 8 bytes, the
// value's low byte is read as a signed 8-bit number.
struct BtnMsgRecord {
  int32_t index;
  int8_t value;
  uint8_t unused[3];
};
static_assert(sizeof(BtnMsgRecord) == 8, "BtnMsgRecord layout");

using VexonStartFn = int32_t(VEXON_CALL*)();
using VexonExitFn = int32_t(VEXON_CALL*)();
using VexonPostBtnFn = int32_t(VEXON_CALL*)(int32_t index, int8_t value);
using VexonPostMultiFn = int32_t(VEXON_CALL*)(const BtnMsgRecord* records, int32_t count);
