// Controller forwarding: a phone's PadMessage becomes one call of the
// library's Vexon_PostMulitBtnMSG with the (field index, value) pairs present.
#pragma once

#include <cstdint>

// payload: the PadMessage payload in host form (body offset 2, unaligned).
void handle_pad_message(uint8_t* payload);
