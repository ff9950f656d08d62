#include "dsu_pad_report.h"

#include "dsu_axes.h"

namespace {

constexpr int kFieldX = 1, kFieldY = 2, kFieldZ = 3, kFieldZr = 4;
constexpr int kFirstButtonField = 6;  // JOY_B_1
constexpr uint8_t kPressed = 255;

// Where JOY_B_1..JOY_B_12 land: a bit of byte 36 or 37, and an analog value.
struct ButtonPlace {
  bool secondByte;
  uint8_t bit;
  int analog;  // -1: none
};
constexpr ButtonPlace kButtonPlaces[12] = {
    {true, DSU_CROSS, DSU_ANALOG_CROSS},        // A
    {true, DSU_CIRCLE, DSU_ANALOG_CIRCLE},      // B
    {true, DSU_SQUARE, DSU_ANALOG_SQUARE},      // X
    {true, DSU_TRIANGLE, DSU_ANALOG_TRIANGLE},  // Y
    {true, DSU_L1, DSU_ANALOG_L1},              // LB
    {true, DSU_R1, DSU_ANALOG_R1},              // RB
    {true, DSU_L2, DSU_ANALOG_L2},              // LT
    {true, DSU_R2, DSU_ANALOG_R2},              // RT
    {false, DSU_SHARE, -1},                     // Back
    {false, DSU_OPTIONS, -1},                   // Start
    {false, DSU_L3, -1},                        // LS
    {false, DSU_R3, -1},                        // RS
};

// The hat's directions 0..3 (up, right, down, left); anything else is centred.
struct HatPlace {
  uint8_t bit;
  int analog;
};
constexpr HatPlace kHatPlaces[4] = {
    {DSU_DPAD_UP, DSU_ANALOG_DPAD_UP},
    {DSU_DPAD_RIGHT, DSU_ANALOG_DPAD_RIGHT},
    {DSU_DPAD_DOWN, DSU_ANALOG_DPAD_DOWN},
    {DSU_DPAD_LEFT, DSU_ANALOG_DPAD_LEFT},
};

}  // namespace

uint8_t dsu_stick_x(int8_t value) { return static_cast<uint8_t>(value + 128); }

uint8_t dsu_stick_y(int8_t value) {
  // Up is the short side (128 steps above centre, 127 below): full down
  // scaled to reach 0, full up clipped at 255.
  if (value <= 0) return static_cast<uint8_t>(value == -128 ? 255 : 128 - value);
  return static_cast<uint8_t>(128 - (value * 128 + 63) / 127);
}

DsuPadReport dsu_pad_report_of(const PlayerState& state) {
  DsuPadReport report;
  report.connected = state.present;
  const int8_t* fields = state.fields;
  for (int k = 0; k < 12; ++k) {
    if ((fields[kFirstButtonField + k] & 1) == 0) continue;
    const ButtonPlace& place = kButtonPlaces[k];
    (place.secondByte ? report.buttons2 : report.buttons1) |= place.bit;
    if (place.analog >= 0) report.analog[place.analog] = kPressed;
  }
  const int hat = fields[PAD_FIELD_HAT] & 0x0F;
  if (hat < 4) {
    report.buttons1 |= kHatPlaces[hat].bit;
    report.analog[kHatPlaces[hat].analog] = kPressed;
  }
  report.leftX = dsu_stick_x(fields[kFieldX]);
  report.leftY = dsu_stick_y(fields[kFieldY]);
  report.rightX = dsu_stick_x(fields[kFieldZ]);
  report.rightY = dsu_stick_y(fields[kFieldZr]);

  const DsuMotion motion = state.motionSeen ? dsu_motion_of(state.motion) : dsu_motion_at_rest();
  for (int i = 0; i < 3; ++i) {
    report.accel[i] = motion.accel[i];
    report.gyro[i] = motion.gyro[i];
  }
  report.motionTimestampUs = static_cast<uint64_t>(state.motionStampUs);
  return report;
}
