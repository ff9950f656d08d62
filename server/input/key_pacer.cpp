#include "key_pacer.h"

#include <utility>

#include "key_injection.h"
#include "log_printf.h"

namespace {

thread_local KeyPacer* t_pacer = nullptr;

}  // namespace

KeyPacer::KeyPacer(InputSource source, KeyTimer timer) : source_(source), timer_(std::move(timer)) {}

void KeyPacer::submit(const KeyMessagePayload& message) {
  if (!waiting_) {
    run(message);
    return;
  }
  if (queue_.size() >= MAX_WAITING_KEY_MESSAGES) {
    if (!flood_logged_) LogPrintf("网页客户端按键过多, 部分按键已忽略\n");
    flood_logged_ = true;
    return;
  }
  queue_.push_back(message);
}

void KeyPacer::run(const KeyMessagePayload& message) {
  InputSourceScope sender(source_);
  if (!act_on_key_message(message)) return;
  tapped_ = message;
  waiting_ = true;
  const uint64_t generation = generation_;
  timer_(std::chrono::milliseconds(key_tap_pause_ms()), [this, generation] { on_due(generation); });
}

void KeyPacer::on_due(uint64_t generation) {
  if (generation != generation_ || !waiting_) return;
  {
    InputSourceScope sender(source_);
    release_tapped_key(tapped_);
  }
  waiting_ = false;
  while (!waiting_ && !queue_.empty()) {
    const KeyMessagePayload next = queue_.front();
    queue_.pop_front();
    run(next);
  }
}

void KeyPacer::flush() {
  ++generation_;
  InputSourceScope sender(source_);
  if (waiting_) release_tapped_key(tapped_);
  waiting_ = false;
  while (!queue_.empty()) {
    const KeyMessagePayload next = queue_.front();
    queue_.pop_front();
    if (act_on_key_message(next)) release_tapped_key(next);
  }
}

KeyPacerScope::KeyPacerScope(KeyPacer& pacer) : previous_(t_pacer) { t_pacer = &pacer; }

KeyPacerScope::~KeyPacerScope() { t_pacer = previous_; }

KeyPacer* current_key_pacer() { return t_pacer; }
