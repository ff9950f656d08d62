// ReportQueue: the FIFO of ControllerState snapshots waiting to be written.
// Not synchronised itself; the owning VirtualPadDevice's CLock guards it.
#ifndef VEXLO_REPORT_QUEUE_H
#define VEXLO_REPORT_QUEUE_H

#include <cstddef>

#include "controller_fields.h"

namespace vexlo {

class ReportQueue {
 public:
  ReportQueue() = default;
  ~ReportQueue();
  ReportQueue(const ReportQueue&) = delete;
  ReportQueue& operator=(const ReportQueue&) = delete;

  // Appends at the tail; false (queue unchanged) when no entry can be allocated.
  bool Push(ControllerState snapshot) noexcept;
  // Takes the head; false when empty.
  bool Pop(ControllerState& snapshot) noexcept;
  size_t size() const { return size_; }

 private:
  struct Entry {
    ControllerState snapshot;
    Entry* next;
  };
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  // The last entry taken, kept for the next push: a Post call pushes one and
  // takes one, so in the steady state no entry is allocated or freed.
  Entry* spare_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vexlo

#endif  // VEXLO_REPORT_QUEUE_H
