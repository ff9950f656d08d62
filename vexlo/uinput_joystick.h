// The Linux fallback of the virtual joystick: when no hidraw interface fits,
// the library makes a joystick of its own through uinput, which games, SDL
// and Steam see like any USB joystick.
#ifndef VEXLO_UINPUT_JOYSTICK_H
#define VEXLO_UINPUT_JOYSTICK_H

#include <memory>
#include <string>

#include "hid_backend.h"
#include "joystick_events.h"

namespace vexlo {

constexpr char kUinputJoystickName[] = "Vexlo Virtual Joystick";
// The virtual joystick's USB identity (DirectInput's product GUID 0x000A0079).
constexpr uint16_t kJoystickVendorId = 0x0079;
constexpr uint16_t kJoystickProductId = 0x000A;

// Creates the joystick on the uinput node `uinputPath`; the device is
// destroyed with the returned object. Null when that cannot be done: the log
// says why, and when the node exists but may not be opened, the process's
// standard error says so too, with how to get access.
// `pad` 2..4 adds its number to the name.
std::unique_ptr<HidDevice> OpenUinputJoystick(const std::string& uinputPath, int32_t pad = 1);

// Shared by the uinput pads (uinput_joystick.cpp):
// An ioctl retried on EINTR; false on failure.
bool UinputIoctl(int fd, unsigned long request, unsigned long argument);
// The name of pad `pad`: `base`, with the pad's number from pad 2 on.
std::string UinputPadName(const char* base, int32_t pad);
// "/dev/input/eventN" of the device made on `fd`, or its sysfs name when it
// has no event node (evdev not loaded).
std::string UinputDeviceNode(int fd);
// Opens the uinput node (non-blocking, close-on-exec) with `flags`; -1 when
// that fails, after saying why in the log (and, when access is refused, on
// standard error with how to get it).
int OpenUinputNode(const std::string& uinputPath, int flags);
// Writes `count` events (at most kMaxUinputEvents) to the uinput device on
// `fd` in one write, the kernel stamping their time; false, with `error`
// set, when not all of them went.
constexpr size_t kMaxUinputEvents = 32;
bool WriteUinputEvents(int fd, const JoystickEvent* events, size_t count, uint32_t& error);

}  // namespace vexlo

#endif  // VEXLO_UINPUT_JOYSTICK_H
