// The evdev probe backend with its folder chosen, so tests can point it at a
// stand-in for /dev/input.
#ifndef VEXLO_JOYSTICK_BACKEND_LINUX_H
#define VEXLO_JOYSTICK_BACKEND_LINUX_H

#include <memory>
#include <string>

#include "joystick_backend.h"

namespace vexlo {

std::shared_ptr<JoystickBackend> CreateEvdevJoystickBackend(std::string inputDir);

// Maps `value` from the device's range onto [lower, upper], as DirectInput's
// range property does.
int32_t ScaleAxis(int32_t value, int32_t deviceMin, int32_t deviceMax, int32_t lower, int32_t upper);

}  // namespace vexlo

#endif  // VEXLO_JOYSTICK_BACKEND_LINUX_H
