#include "pad_removal.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform.h"

namespace vexlo {

namespace {

struct PendingRemoval {
  std::chrono::steady_clock::time_point due;
  std::shared_ptr<VirtualPadDevice> device;
};

// The worker runs only while removals are pending, then ends; the next
// removal joins it and starts another.
struct Worker {
  std::thread thread;
  bool running = false;
  // A process that ends without stopping the library still lets the pending
  // removals finish (a joinable thread would end it with std::terminate).
  ~Worker() {
    if (thread.joinable()) thread.join();
  }
};

std::mutex g_lock;
std::condition_variable g_changed;
std::deque<PendingRemoval> g_pending;  // under g_lock
Worker g_worker;                       // under g_lock; after what it uses, so destroyed before them

void WorkerMain() {
  std::unique_lock<std::mutex> lock(g_lock);
  while (!g_pending.empty()) {
    // Pauses can differ (a test may shorten them): the earliest due goes first.
    auto next = g_pending.begin();
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it)
      if (it->due < next->due) next = it;
    if (std::chrono::steady_clock::now() < next->due) {
      g_changed.wait_until(lock, next->due);
      continue;
    }
    std::shared_ptr<VirtualPadDevice> device = std::move(next->device);
    g_pending.erase(next);
    // The last reference goes outside the lock: the device's destructor
    // removes the device and joins the device's own thread.
    lock.unlock();
    device.reset();
    lock.lock();
  }
  g_worker.running = false;
  g_changed.notify_all();
}

}  // namespace

void RemoveAfterPause(std::shared_ptr<VirtualPadDevice> device, std::chrono::milliseconds pause) noexcept {
  if (device == nullptr) return;
  PendingRemoval entry{std::chrono::steady_clock::now() + pause, std::move(device)};
  try {
    std::lock_guard<std::mutex> lock(g_lock);
    g_pending.push_back(std::move(entry));
    if (!g_worker.running) {
      // The last worker has left its loop: joining it is quick.
      if (g_worker.thread.joinable()) g_worker.thread.join();
      try {
        g_worker.thread = std::thread(WorkerMain);
      } catch (...) {
        entry = std::move(g_pending.back());
        g_pending.pop_back();
        throw;
      }
      g_worker.running = true;
    }
    g_changed.notify_all();
    return;
  } catch (...) {
    // No thread, or no memory for the entry: wait here, as a last resort.
  }
  SleepMilliseconds(static_cast<uint32_t>(pause.count()));
  entry.device.reset();
}

void FinishPadRemovals() noexcept {
  std::thread worker;
  {
    std::unique_lock<std::mutex> lock(g_lock);
    g_changed.wait(lock, [] { return !g_worker.running; });
    worker = std::move(g_worker.thread);
  }
  if (worker.joinable()) worker.join();
}

int PadRemovalsPending() noexcept {
  std::lock_guard<std::mutex> lock(g_lock);
  return static_cast<int>(g_pending.size());
}

}  // namespace vexlo
