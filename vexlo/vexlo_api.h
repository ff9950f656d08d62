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

// ---------------------------------------------------------------------------
// Additions of the Linux library (libvexlo.so; vexlo.dll has none of them):
// the personality of the pads Vexlo makes itself through uinput, pads 2..4
// for further players, and rumble coming back from games. Pad 1 is the pad
// of the four calls above; for it they behave as they always have.

// Personalities of a pad. A joystick: BTN_TRIGGER..BTN_BASE6, throttle and
// four axes at -128..127, a hat (also what a hidraw interface of the
// driver's joystick is). A gamepad: the codes, ranges and USB identity
// (045e:028e) of a wired Xbox 360 pad under the kernel's xpad driver, with
// FF_RUMBLE.
enum { VEXON_PAD_NONE = 0, VEXON_PAD_JOYSTICK = 1, VEXON_PAD_GAMEPAD = 2 };
// Pads are numbered 1..VEXON_MAX_PADS.
enum { VEXON_MAX_PADS = 4 };
// Vexon_OpenPad: the pad cannot be made (no uinput, or this platform makes
// no pads of its own).
enum { VEXON_NO_PAD = 4 };

// Chooses the personality of the uinput pads made from now on: pad 1 at the
// next Vexon_Start, pads 2..4 at Vexon_OpenPad. The default is the gamepad.
// When the driver's own joystick has a hidraw interface, pad 1 is that
// joystick whatever is chosen. 0, or VEXON_BAD_VALUE for another kind.
VEXLO_EXPORT int32_t VEXLO_CALL Vexon_SetPadKind(int32_t kind);
// What pad `pad` is now: VEXON_PAD_NONE when it has no device (not started,
// not opened, or no device could be made), else its personality.
VEXLO_EXPORT int32_t VEXLO_CALL Vexon_PadKind(int32_t pad);
// Makes pad 2..4 (a pad already there is kept). 0 done; VEXON_BAD_INDEX for
// another number; VEXON_NOT_STARTED before Vexon_Start; VEXON_NO_PAD when
// not even its device object can be made. Like pad 1 at Vexon_Start, a pad
// whose device cannot be made (no uinput; the log says why) is opened all
// the same: its posts are checked and reach no device, and Vexon_PadKind
// says VEXON_PAD_NONE.
VEXLO_EXPORT int32_t VEXLO_CALL Vexon_OpenPad(int32_t pad);
// Lets every button of pad 2..4 go and puts its axes and hat at rest (one
// report), then removes the pad. 0 done or nothing there; VEXON_BAD_INDEX
// for another number.
VEXLO_EXPORT int32_t VEXLO_CALL Vexon_ClosePad(int32_t pad);
// Vexon_PostMulitBtnMSG for pad 1..4 (pad 1: exactly that call). Same
// result codes; VEXON_BAD_INDEX also for a pad number outside 1..4, and
// VEXON_NOT_STARTED for a pad not opened.
VEXLO_EXPORT int32_t VEXLO_CALL Vexon_PostPadMSG(int32_t pad, const BtnMsgRecord* records, int32_t count);

// A game's rumble on gamepad `pad`: magnitudes 0..65535 and the effect's
// length in ms; 0 0 0 when it stops. Called on the pad's own thread, the
// one that answers the kernel's force-feedback requests: it must return at
// once (hand the news on, never wait), and must not call into the library.
typedef void(VEXLO_CALL* VexonRumbleFn)(void* context, int32_t pad, int32_t strong, int32_t weak, int32_t ms);
// Where rumble goes from now on; null stops it. When this returns, no call
// of the previous callback is still running. Always 0.
VEXLO_EXPORT int32_t VEXLO_CALL Vexon_SetRumbleCallback(VexonRumbleFn callback, void* context);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(BtnMsgRecord) == 8, "BtnMsgRecord is 8 bytes");
static_assert(alignof(BtnMsgRecord) == 4, "BtnMsgRecord is 4-byte aligned");
#endif

#endif  // VEXLO_VEXLO_API_H
