// The 19 controller fields, their packing into the 64-bit ControllerState and
// the 8-byte output report built from it.
#ifndef VEXLO_CONTROLLER_FIELDS_H
#define VEXLO_CONTROLLER_FIELDS_H

#include <array>
#include <cstdint>

namespace vexlo {

using ControllerState = uint64_t;

// Every field 0 except JOY_Zr, which starts at 5.
constexpr ControllerState kInitialControllerState = 0x0000050000000000ULL;

enum ControllerFieldIndex : int32_t {
  JOY_THROTTLE = 0, JOY_X, JOY_Y, JOY_Z, JOY_Zr, JOY_HAT,
  JOY_B_1, JOY_B_2, JOY_B_3, JOY_B_4, JOY_B_5, JOY_B_6,
  JOY_B_7, JOY_B_8, JOY_B_9, JOY_B_10, JOY_B_11, JOY_B_12,
  JOY_VIB,
  kControllerFieldCount
};

struct ControllerField {
  int32_t bitPos;
  uint32_t mask;
  int8_t maxValue;
  int8_t minValue;
};

extern const ControllerField kControllerFields[kControllerFieldCount];
extern const char* const kControllerFieldNames[kControllerFieldCount];

// Writes `value` into the bits of field `index`; pure. Fields placed at bit 64
// or above (JOY_VIB) leave the state as it is. `index` must be 0..18.
ControllerState PackField(int32_t index, ControllerState state, int64_t value);

using ControllerReport = std::array<uint8_t, 8>;

// Byte n carries state bits 8n..8n+7; byte 0 (the report id) is always 0.
ControllerReport BuildReport(ControllerState state);

}  // namespace vexlo

#endif  // VEXLO_CONTROLLER_FIELDS_H
