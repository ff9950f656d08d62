// The library-wide device object and its life: GetInstance, ActiveDevice,
// InstanceLock, and MakeMSG, which applies one (field, value) pair.
#ifndef VEXLO_LIBRARY_H
#define VEXLO_LIBRARY_H

#include <atomic>
#include <cstdint>

#include "c_lock.h"
#include "virtual_pad_device.h"

namespace vexlo {

// The device object Vexon_Start obtained, or null. Stored with release and
// loaded with acquire.
extern std::atomic<VirtualPadDevice*> ActiveDevice;
// Guards creation and destruction of the device object; taken before the log
// lock, never after it.
extern CLock InstanceLock;

// The one device object, created (with its HID discovery) on first use; null
// when it cannot be allocated.
VirtualPadDevice* GetInstance() noexcept;
// Destroys the device object if there is one.
void DestroyInstance() noexcept;

// 0 applied, 1 index outside 0..18, 2 value outside the field's range, 3 not
// started.
int32_t MakeMSG(int32_t index, int8_t value);

}  // namespace vexlo

#endif  // VEXLO_LIBRARY_H
