// The library-wide device object and its life: GetInstance, ActiveDevice,
// InstanceLock, and MakeMSG, which applies one (field, value) pair.
#ifndef VEXLO_LIBRARY_H
#define VEXLO_LIBRARY_H

#include <atomic>
#include <cstdint>
#include <memory>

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
// The same for `device` (null: not started).
int32_t MakeMSGOn(VirtualPadDevice* device, int32_t index, int8_t value);

// Pads 2..4 (Vexon_OpenPad and its companions). Each is a device object of
// its own, shared with the posts under way so that closing never frees one
// under a post.
std::shared_ptr<VirtualPadDevice> ExtraPad(int32_t pad);
// 0 made or there; like pad 1 it may have no device (then posts go nowhere).
int32_t OpenExtraPad(int32_t pad);
// Puts the pad at rest with one report and lets it go; its device is removed
// a moment later (pad_removal.h), without holding up the caller.
void CloseExtraPad(int32_t pad) noexcept;
// Every pad 2..4, at the library's stop: returns once their devices are gone.
void CloseExtraPads() noexcept;
// Replaces the pause between a closing pad's rest report and its device's
// removal (100 ms); 0 restores it.
void SetPadRemovalPauseForTesting(uint32_t ms);

}  // namespace vexlo

#endif  // VEXLO_LIBRARY_H
