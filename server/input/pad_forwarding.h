// Controller forwarding: a phone's PadMessage becomes one call of the
// library's Vexon_PostMulitBtnMSG with the (field index, value) pairs present.
#pragma once

#include <cstdint>

#include "input_source.h"
#include "vexon_entries.h"

// payload: the PadMessage payload in host form (body offset 2, unaligned).
void handle_pad_message(uint8_t* payload);

// Told that `source` went away. When it was the last source driving the pad
// (a message of it was forwarded), the pad goes back to where it rested
// before any phone moved it: buttons up, axes at their starting values,
// hat centred; through the library's usual call, so the device gets the
// report. While another source still drives the pad its state is kept.
void release_pad_of(InputSource source);

// The records of that resting position, and how many there are.
const BtnMsgRecord* pad_rest_records(int32_t* count);

// Puts back at rest the fields a silent page left held on pad `pad`
// (`records`: their rest values, pad_hold.h). Pad 1 is shared with the
// phones: it is left as it is while another source drives it, as a phone's
// press must stand. True when the records went to the library.
bool rest_held_fields(InputSource source, int pad, const BtnMsgRecord* records, int32_t count);

// ---- Further players, the pad's personality, rumble ----
// Pad 1 is the one made at start, driven by the phones and the first page;
// pads 2..4 are made for further pages, when the library can make them.

constexpr int MAX_PLAYER_PADS = 4;

// The pad the messages handled on this thread drive: 1 unless a
// PadTargetScope says otherwise.
int current_pad_target();
class PadTargetScope {
 public:
  explicit PadTargetScope(int pad);
  ~PadTargetScope();
  PadTargetScope(const PadTargetScope&) = delete;
  PadTargetScope& operator=(const PadTargetScope&) = delete;

 private:
  int previous_;
};

enum class PadKindChoice { gamepad, joystick };
// Tells the bound library which personality its uinput pads take (before
// Vexon_Start); remembered for pad_mode_name.
void choose_pad_kind(PadKindChoice kind);
// What pad `pad` is, as the page shows it: "gamepad" or "joystick". A pad
// the library cannot tell about is what was chosen, and a library without
// the additions (vexlo.dll) has the joystick only.
const char* pad_mode_name(int pad);

// True when the bound library can make pads 2..4.
bool further_pads_offered();
// Makes pad 2..4; false when it cannot be made.
bool open_player_pad(int pad);
// Lets everything on pad 2..4 go and removes it.
void close_player_pad(int pad);
// Lets everything on pad 2..4 go and keeps it: a game keeps seeing the pad
// while its page may come back to it.
void rest_player_pad(int pad);

// Where games' rumble goes: called on the pad's own thread with the pad's
// number, magnitudes 0..65535 and the length in ms (0 0 0: stopped). It
// must only hand the news on. Null stops it; once replaced, no call of the
// previous listener is still running.
using RumbleListener = void (*)(void* context, int pad, int strong, int weak, int ms);
void set_rumble_listener(RumbleListener listener, void* context);
// Replaces the listener only when `context` is the one set.
void clear_rumble_listener(void* context);
// Enters the forwarding's rumble callback into the bound library (front
// ends, after Vexon_Start).
void connect_rumble();
