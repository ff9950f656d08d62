// Public interface of the Vexlo controller library: the four exported calls
// and the record that carries controller values into them.
#ifndef VEXLO_VEXLO_API_H
#define VEXLO_VEXLO_API_H

#include <stdint.h>

#ifdef _WIN32
#define VEXLO_CALL __cdecl
#else
#define VEXLO_CALL
#endif

// Only the shared library exports; the static core keeps its symbols local.
#if !defined(_WIN32) && defined(__GNUC__)
#define VEXLO_EXPORT __attribute__((visibility("default")))
#else
#define VEXLO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// One (field index, value) pair. 8 bytes, 4-byte aligned; arrays have no gaps.
// The value is a signed 8-bit number in a 32-bit slot: the library reads only
// byte 4 and ignores bytes 5..7.
typedef struct BtnMsgRecord {
  int32_t index;
  int8_t value;
  uint8_t unused[3];
} BtnMsgRecord;

// Result codes of the two Post calls.
enum {
  VEXON_OK = 0,
  VEXON_BAD_INDEX = 1,
  VEXON_BAD_VALUE = 2,
  VEXON_NOT_STARTED = 3
};

// Opens the library log, creates the device object and searches the virtual
// joystick. Always 0.
VEXLO_EXPORT int32_t VEXLO_CALL Vexon_Start(void);
// Destroys the device object. Always 0. Callers stop posting first.
VEXLO_EXPORT int32_t VEXLO_CALL Vexon_Exit(void);
// One pair; only the low 8 bits of `value` are read.
VEXLO_EXPORT int32_t VEXLO_CALL Vexon_PostBtnMSG(int32_t index, int32_t value);
// Applies `count` records in order and writes the resulting state once.
VEXLO_EXPORT int32_t VEXLO_CALL Vexon_PostMulitBtnMSG(const BtnMsgRecord* records, int32_t count);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(BtnMsgRecord) == 8, "BtnMsgRecord is 8 bytes");
static_assert(alignof(BtnMsgRecord) == 4, "BtnMsgRecord is 4-byte aligned");
#endif

#endif  // VEXLO_VEXLO_API_H
