/*
 * Links snapshots from head_ to tail_ and recycles one taken entry through spare_, which is never
 * in the list, so the destructor frees both separately.
 */
#include "report_queue.h"

#include <new>

namespace vexlo {

ReportQueue::~ReportQueue() {
  delete spare_;
  while (head_ != nullptr) {
    Entry* next = head_->next;
    delete head_;
    head_ = next;
  }
}

bool ReportQueue::Push(ControllerState snapshot) noexcept {
  Entry* entry = spare_;
  if (entry != nullptr) {
    spare_ = nullptr;
    *entry = Entry{snapshot, nullptr};
  } else {
    entry = new (std::nothrow) Entry{snapshot, nullptr};
    if (entry == nullptr) return false;
  }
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
  // Without this, the next Push would link onto an entry already recycled or freed and leave head_
  // null.
  if (head_ == nullptr) tail_ = nullptr;
  --size_;
  snapshot = entry->snapshot;
  if (spare_ == nullptr) {
    spare_ = entry;
  } else {
    delete entry;
  }
  return true;
}

}  // namespace vexlo
