// The four exported calls. Each catches everything: no exception leaves the
// library.
#include "vexlo_api.h"

#include "controller_fields.h"
#include "lib_log.h"
#include "library.h"
#include "pad_settings.h"

using namespace vexlo;

namespace {

// Pads 2..4 exist only while the library is started.
bool Started() { return ActiveDevice.load(std::memory_order_acquire) != nullptr; }

// Shared by the single, multiple and per-pad posts. The records are applied in order and then lead
// to one PushReport and one SendPressButton, however many there are. A count of zero or less skips
// the loop and still pushes a report.
int32_t PostRecords(VirtualPadDevice* device, const BtnMsgRecord* records, int32_t count) {
  if (device == nullptr) return VEXON_NOT_STARTED;
  // A missing array cannot name a valid field.
  if (records == nullptr && count > 0) return VEXON_BAD_INDEX;
  for (int32_t i = 0; i < count; ++i) {
    int32_t result = MakeMSGOn(device, records[i].index, records[i].value);
    // The first failing record ends the post before PushReport and SendPressButton, and its code
    // goes to the caller; later records are not looked at.
    if (result != VEXON_OK) return result;
  }
  // An entry that cannot be allocated loses only this snapshot: the state
  // holds the values and the next post carries them.
  device->PushReport();
  device->SendPressButton();
  return VEXON_OK;
}

}  // namespace

extern "C" {

// Returns 0 on every path. When GetInstance gives null, ActiveDevice stays null and later posts
// answer VEXON_NOT_STARTED. A repeated start finds ActiveDevice set and keeps that device.
VEXLO_EXPORT int32_t VEXLO_CALL Vexon_Start(void) {
  try {
    LogSetUp();
    LibLog(LOG_DBUG, "start QZV");
    if (ActiveDevice.load(std::memory_order_acquire) == nullptr) {
      VirtualPadDevice* device = GetInstance();
      if (device == nullptr) return 0;
      // The release store pairs with the acquire loads in the posts: a thread that sees the
      // pointer also sees the finished device behind it.
      ActiveDevice.store(device, std::memory_order_release);
    }
    LibLog(LOG_DBUG, "start QZV success");
  } catch (...) {
  }
  return 0;
}

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_Exit(void) {
  try {
    if (ActiveDevice.load(std::memory_order_acquire) == nullptr) return 0;
    // Cleared before anything is torn down, so posts and Vexon_OpenPad calls that begin from here
    // on are refused with VEXON_NOT_STARTED.
    ActiveDevice.store(nullptr, std::memory_order_release);
    CloseExtraPads();
    DestroyInstance();
  } catch (...) {
  }
  return 0;
}

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_PostBtnMSG(int32_t index, int32_t value) {
  BtnMsgRecord record{};
  record.index = index;
  // Keeps the low byte and reads it as signed: 200 is 0xC8 and becomes -56, 255 becomes -1, and
  // 256 becomes 0.
  record.value = static_cast<int8_t>(static_cast<uint8_t>(value & 0xFF));
  try {
    return PostRecords(ActiveDevice.load(std::memory_order_acquire), &record, 1);
  } catch (...) {
    return VEXON_OK;
  }
}

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_PostMulitBtnMSG(const BtnMsgRecord* records, int32_t count) {
  try {
    return PostRecords(ActiveDevice.load(std::memory_order_acquire), records, count);
  } catch (...) {
    return VEXON_OK;
  }
}

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_SetPadKind(int32_t kind) {
  if (kind != VEXON_PAD_JOYSTICK && kind != VEXON_PAD_GAMEPAD) return VEXON_BAD_VALUE;
  ChoosePadKind(kind);
  return VEXON_OK;
}

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_PadKind(int32_t pad) {
  // Pad 1 is the device in ActiveDevice; the other numbers are looked up through ExtraPad, and a
  // null result there reads as VEXON_PAD_NONE.
  if (pad == 1) {
    VirtualPadDevice* device = ActiveDevice.load(std::memory_order_acquire);
    return device != nullptr ? device->Kind() : VEXON_PAD_NONE;
  }
  try {
    std::shared_ptr<VirtualPadDevice> device = ExtraPad(pad);
    return device != nullptr ? device->Kind() : VEXON_PAD_NONE;
  } catch (...) {
    return VEXON_PAD_NONE;
  }
}

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_OpenPad(int32_t pad) {
  if (pad < 2 || pad > VEXON_MAX_PADS) return VEXON_BAD_INDEX;
  if (!Started()) return VEXON_NOT_STARTED;
  try {
    return OpenExtraPad(pad);
  } catch (...) {
    return VEXON_NO_PAD;
  }
}

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_ClosePad(int32_t pad) {
  if (pad < 2 || pad > VEXON_MAX_PADS) return VEXON_BAD_INDEX;
  // Needs no started library, unlike Vexon_OpenPad, so a pad number in range gets VEXON_OK either
  // way.
  CloseExtraPad(pad);
  return VEXON_OK;
}

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_PostPadMSG(int32_t pad, const BtnMsgRecord* records, int32_t count) {
  if (pad == 1) return Vexon_PostMulitBtnMSG(records, count);
  if (pad < 2 || pad > VEXON_MAX_PADS) return VEXON_BAD_INDEX;
  try {
    if (!Started()) return VEXON_NOT_STARTED;
    // The local shared_ptr keeps the pad alive until the post ends, even if another thread closes
    // it meanwhile. A null one makes PostRecords answer VEXON_NOT_STARTED.
    std::shared_ptr<VirtualPadDevice> device = ExtraPad(pad);
    return PostRecords(device.get(), records, count);
  } catch (...) {
    return VEXON_OK;
  }
}

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_SetRumbleCallback(VexonRumbleFn callback, void* context) {
  SetRumbleCallback(callback, context);
  return VEXON_OK;
}

}  // extern "C"
