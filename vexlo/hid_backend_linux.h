// The hidraw backend with its folders chosen, so tests can point it at a
// stand-in for sysfs and /dev.
#ifndef VEXLO_HID_BACKEND_LINUX_H
#define VEXLO_HID_BACKEND_LINUX_H

#include <memory>
#include <string>

#include "hid_backend.h"

namespace vexlo {

// `classDir` lists hidrawN entries, each with device/report_descriptor;
// `devDir` holds the hidrawN device nodes. With a `uinputPath`, a uinput
// pad made there (a gamepad or joystick, as Vexon_SetPadKind chose) is the
// fallback when no interface fits, and pads 2..4 are made there too.
std::shared_ptr<HidBackend> CreateHidrawBackend(std::string classDir, std::string devDir,
                                                std::string uinputPath = std::string());

}  // namespace vexlo

#endif  // VEXLO_HID_BACKEND_LINUX_H
