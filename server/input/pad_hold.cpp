#include "pad_hold.h"

namespace {

constexpr int32_t kFieldHat = 5;
// The hat's value when no direction is pressed.
constexpr int8_t kHatCentred = 4;

int8_t rest_value(int32_t index) { return index == kFieldHat ? kHatCentred : 0; }

thread_local PadHold* t_pad_hold = nullptr;

}  // namespace

void PadHold::note(const BtnMsgRecord* records, int32_t count, Clock::time_point now) {
  last_heard_ = now;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t index = records[k].index;
    if (index < PAD_FIRST_HOLDABLE_FIELD || index > PAD_LAST_HOLDABLE_FIELD) continue;
    const uint32_t bit = 1u << index;
    if (records[k].value != rest_value(index))
      held_ |= bit;
    else
      held_ &= ~bit;
  }
}

PadRestRecords PadHold::rest_records() const {
  PadRestRecords rest{};
  for (int32_t index = PAD_FIRST_HOLDABLE_FIELD; index <= PAD_LAST_HOLDABLE_FIELD; ++index) {
    if ((held_ & (1u << index)) == 0) continue;
    BtnMsgRecord& record = rest.records[rest.count++];
    record = BtnMsgRecord{};
    record.index = index;
    record.value = rest_value(index);
  }
  return rest;
}

PadHoldScope::PadHoldScope(PadHold& hold) : previous_(t_pad_hold) { t_pad_hold = &hold; }
PadHoldScope::~PadHoldScope() { t_pad_hold = previous_; }

PadHold* current_pad_hold() { return t_pad_hold; }
