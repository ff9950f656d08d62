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
