// The four exports of the controller library as the program calls them:
// cdecl functions of 32-bit Windows, looked up by their undecorated names.
// BtnMsgRecord and the calling convention come from the library's own header.
#pragma once

#include <cstdint>

#include "vexlo/vexlo_api.h"

#define VEXON_CALL VEXLO_CALL

using VexonStartFn = int32_t(VEXON_CALL*)();
using VexonExitFn = int32_t(VEXON_CALL*)();
// The value travels in a 32-bit argument slot of which the library reads the
// low 8 bits.
using VexonPostBtnFn = int32_t(VEXON_CALL*)(int32_t index, int8_t value);
using VexonPostMultiFn = int32_t(VEXON_CALL*)(const BtnMsgRecord* records, int32_t count);
