// A player as a DSU client sees it: the pad's fields as a DualShock 4's
// buttons and sticks, the page's motion in the pad's frame (dsu_axes.h).
//
// Buttons follow the gamepad's names (JOY_B_1..JOY_B_12 are A, B, X, Y, LB,
// RB, LT, RT, Back, Start, LS, RS; the joystick's buttons 1..12 take the same
// places): A Cross, B Circle, X Square, Y Triangle, LB L1, RB R1, LT L2 and
// RT R2 (bit and analog value 255), Back Share, Start Options, LS L3, RS R3;
// the hat the D-pad (bits and analog values). X/Y is the left stick, Z/Zr
// the right one; the throttle has no place. A button is down when its
// value's low bit is set and the hat reads its low four bits, as the
// library reads them.
#pragma once

#include <cstdint>

#include "dsu_protocol.h"
#include "player_states.h"

DsuPadReport dsu_pad_report_of(const PlayerState& state);

// A stick's -128..127 (down and right positive) as 0..255 with 128 centred:
// x grows rightward (-128 -> 0, 127 -> 255); y grows upward, as the protocol
// has it (-128, full up, -> 255; 127, full down, -> 0).
uint8_t dsu_stick_x(int8_t value);
uint8_t dsu_stick_y(int8_t value);
