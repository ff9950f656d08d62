// Removal of a closed pad's device, off the closing caller's thread.
//
// A pad that closes is put at rest at once; its device stays a moment longer
// so that a game's reader sees the release before the device goes (evdev
// answers reads of a removed device with an error, events pending or not).
// That moment must not be spent on the caller's thread: the caller serves
// every other player's messages on it.
#ifndef VEXLO_PAD_REMOVAL_H
#define VEXLO_PAD_REMOVAL_H

#include <chrono>
#include <memory>

#include "virtual_pad_device.h"

namespace vexlo {

// Drops `device` (already at rest) `pause` from now, on a thread of the
// library's own. Where no thread can be started, it waits and drops it here.
void RemoveAfterPause(std::shared_ptr<VirtualPadDevice> device, std::chrono::milliseconds pause) noexcept;
// Waits until every device handed over has been dropped, and ends the thread;
// the library calls it as it stops, so that no removal outlives it.
void FinishPadRemovals() noexcept;
// Devices handed over and not yet dropped.
int PadRemovalsPending() noexcept;

}  // namespace vexlo

#endif  // VEXLO_PAD_REMOVAL_H
