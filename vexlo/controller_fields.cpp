#include "controller_fields.h"

namespace vexlo {

const ControllerField kControllerFields[kControllerFieldCount] = {
    {8, 0xFF, 127, -128},   // JOY_THROTTLE
    {16, 0xFF, 127, -128},  // JOY_X
    {24, 0xFF, 127, -128},  // JOY_Y
    {32, 0xFF, 127, -128},  // JOY_Z
    {40, 0xFF, 127, -128},  // JOY_Zr
    {48, 0x0F, 15, 0},      // JOY_HAT
    {52, 0x01, 1, 0},       // JOY_B_1
    {53, 0x01, 1, 0},       // JOY_B_2
    {54, 0x01, 1, 0},       // JOY_B_3
    {55, 0x01, 1, 0},       // JOY_B_4
    {56, 0x01, 1, 0},       // JOY_B_5
    {57, 0x01, 1, 0},       // JOY_B_6
    {58, 0x01, 1, 0},       // JOY_B_7
    {59, 0x01, 1, 0},       // JOY_B_8
    {60, 0x01, 1, 0},       // JOY_B_9
    {61, 0x01, 1, 0},       // JOY_B_10
    {62, 0x01, 1, 0},       // JOY_B_11
    {63, 0x01, 1, 0},       // JOY_B_12
    {71, 0xFF, 0, -1},      // JOY_VIB: outside the 64-bit state
};

const char* const kControllerFieldNames[kControllerFieldCount] = {
    "JOY_THROTTLE", "JOY_X",   "JOY_Y",   "JOY_Z",   "JOY_Zr",   "JOY_HAT",  "JOY_B_1",
    "JOY_B_2",      "JOY_B_3", "JOY_B_4", "JOY_B_5", "JOY_B_6",  "JOY_B_7",  "JOY_B_8",
    "JOY_B_9",      "JOY_B_10", "JOY_B_11", "JOY_B_12", "JOY_VIB",
};

ControllerState PackField(int32_t index, ControllerState state, int64_t value) {
  const ControllerField& field = kControllerFields[index];
  const uint64_t m = field.mask;
  const uint64_t v = static_cast<uint64_t>(value) & m;
  // Shifting a 64-bit value by 64 or more is undefined; such a field has no
  // bits in the state.
  if (field.bitPos < 0 || field.bitPos >= 64) return state;
  return (state & ~(m << field.bitPos)) | (v << field.bitPos);
}

ControllerReport BuildReport(ControllerState state) {
  ControllerReport report{};
  for (int n = 1; n < 8; ++n) report[n] = static_cast<uint8_t>(state >> (8 * n));
  report[0] = 0;
  return report;
}

}  // namespace vexlo
