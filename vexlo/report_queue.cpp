#include "report_queue.h"

#include <new>

namespace vexlo {

ReportQueue::~ReportQueue() {
  while (head_ != nullptr) {
    Entry* next = head_->next;
    delete head_;
    head_ = next;
  }
}

bool ReportQueue::Push(ControllerState snapshot) noexcept {
  Entry* entry = new (std::nothrow) Entry{snapshot, nullptr};
  if (entry == nullptr) return false;
  if (tail_ != nullptr) {
    tail_->next = entry;
  } else {
    head_ = entry;
  }
  tail_ = entry;
  ++size_;
  return true;
}

bool ReportQueue::Pop(ControllerState& snapshot) noexcept {
  Entry* entry = head_;
  if (entry == nullptr) return false;
  head_ = entry->next;
  if (head_ == nullptr) tail_ = nullptr;
  --size_;
  snapshot = entry->snapshot;
  delete entry;
  return true;
}

}  // namespace vexlo
