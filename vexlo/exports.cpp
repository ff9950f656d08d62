// The four exported calls. Each catches everything: no exception leaves the
// library.
#include "vexlo_api.h"

#include "controller_fields.h"
#include "lib_log.h"
#include "library.h"

using namespace vexlo;

namespace {

int32_t PostRecords(const BtnMsgRecord* records, int32_t count) {
  VirtualPadDevice* device = ActiveDevice.load(std::memory_order_acquire);
  if (device == nullptr) return VEXON_NOT_STARTED;
  // A missing array cannot name a valid field.
  if (records == nullptr && count > 0) return VEXON_BAD_INDEX;
  for (int32_t i = 0; i < count; ++i) {
    int32_t result = MakeMSG(records[i].index, records[i].value);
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

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_Start(void) {
  try {
    LogSetUp();
    LibLog(LOG_DBUG, "start QZV");
    if (ActiveDevice.load(std::memory_order_acquire) == nullptr) {
      VirtualPadDevice* device = GetInstance();
      if (device == nullptr) return 0;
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
    ActiveDevice.store(nullptr, std::memory_order_release);
    DestroyInstance();
  } catch (...) {
  }
  return 0;
}

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_PostBtnMSG(int32_t index, int32_t value) {
  BtnMsgRecord record{};
  record.index = index;
  record.value = static_cast<int8_t>(static_cast<uint8_t>(value & 0xFF));
  try {
    return PostRecords(&record, 1);
  } catch (...) {
    return VEXON_OK;
  }
}

VEXLO_EXPORT int32_t VEXLO_CALL Vexon_PostMulitBtnMSG(const BtnMsgRecord* records, int32_t count) {
  try {
    return PostRecords(records, count);
  } catch (...) {
    return VEXON_OK;
  }
}

}  // extern "C"
