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
// The Linux library's additions (vexlo_api.h): the pad's personality, pads
// 2..4 and rumble. vexlo.dll has none of them.
using VexonSetPadKindFn = int32_t(VEXON_CALL*)(int32_t kind);
using VexonPadKindFn = int32_t(VEXON_CALL*)(int32_t pad);
using VexonOpenPadFn = int32_t(VEXON_CALL*)(int32_t pad);
using VexonClosePadFn = int32_t(VEXON_CALL*)(int32_t pad);
using VexonPostPadFn = int32_t(VEXON_CALL*)(int32_t pad, const BtnMsgRecord* records, int32_t count);
using VexonSetRumbleFn = int32_t(VEXON_CALL*)(VexonRumbleFn callback, void* context);
