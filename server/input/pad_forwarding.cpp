#include "pad_forwarding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "detail_log_flag.h"
#include "library_binding.h"
#include "log_printf.h"
#include "player_states.h"
#include "pad_hold.h"
#include "wire.h"

std::atomic<bool> DetailLogFlag{true};

namespace {

// Field indexes of the library's table.
constexpr int32_t kFieldZr = 4;
constexpr int32_t kFieldHat = 5;
constexpr int32_t kLastButton = 17;  // JOY_B_12
// The hat value the program posts at start to centre it.
constexpr int8_t kHatCentred = 4;
// The library starts Zr at 5 and every other field at 0.
constexpr int8_t kZrAtStart = 5;

// Throttle, X, Y, Z and Zr, the hat, then JOY_B_1..JOY_B_12 up. JOY_B_12
// released runs no force-feedback probe; JOY_VIB is no position.
const std::vector<BtnMsgRecord> kRestRecords = [] {
  std::vector<BtnMsgRecord> records;
  for (int32_t index = 0; index <= kLastButton; ++index) {
    BtnMsgRecord record{};
    record.index = index;
    record.value = index == kFieldZr ? kZrAtStart : index == kFieldHat ? kHatCentred : 0;
    records.push_back(record);
  }
  return records;
}();

// Forwarded messages share this lock; putting the pad to rest takes it
// alone, so that no source's message is lost under the resting position.
std::shared_mutex g_post_lock;
std::mutex g_drivers_lock;
std::vector<InputSource> g_drivers;  // under g_drivers_lock: sources that moved the pad

void note_driver(InputSource source) {
  if (source == NO_INPUT_SOURCE) return;
  std::lock_guard<std::mutex> lock(g_drivers_lock);
  if (std::find(g_drivers.begin(), g_drivers.end(), source) != g_drivers.end()) return;
  try {
    g_drivers.push_back(source);
  } catch (const std::bad_alloc&) {
    // Not remembered: the pad keeps its position after this source goes.
  }
}

}  // namespace

const BtnMsgRecord* pad_rest_records(int32_t* count) {
  *count = static_cast<int32_t>(kRestRecords.size());
  return kRestRecords.data();
}

void release_pad_of(InputSource source) {
  if (source == NO_INPUT_SOURCE) return;
  std::unique_lock<std::shared_mutex> alone(g_post_lock);
  {
    std::lock_guard<std::mutex> lock(g_drivers_lock);
    const auto found = std::find(g_drivers.begin(), g_drivers.end(), source);
    if (found == g_drivers.end()) return;
    g_drivers.erase(found);
    if (!g_drivers.empty()) return;  // another source still drives the pad
  }
  BindingCall call;
  if (VexonPostMultiFn post = call.post_multi()) post(kRestRecords.data(), static_cast<int32_t>(kRestRecords.size()));
  player_states().note_pad_fields(1, kRestRecords.data(), static_cast<int>(kRestRecords.size()));
}

bool rest_held_fields(InputSource source, int pad, const BtnMsgRecord* records, int32_t count) {
  if (count <= 0) return false;
  if (pad != 1) {
    BindingCall call;
    VexonPostPadFn post = call.post_pad();
    if (!post || post(pad, records, count) != 0) return false;
    player_states().note_pad_fields(pad, records, count);
    return true;
  }
  // Alone, as release_pad_of: no other source's message slips in between
  // the look at who drives the pad and the rest going out.
  std::unique_lock<std::shared_mutex> alone(g_post_lock);
  {
    std::lock_guard<std::mutex> lock(g_drivers_lock);
    if (std::any_of(g_drivers.begin(), g_drivers.end(), [&](InputSource driver) { return driver != source; }))
      return false;
  }
  BindingCall call;
  VexonPostMultiFn post = call.post_multi();
  if (!post || post(records, count) != 0) return false;
  player_states().note_pad_fields(1, records, count);
  return true;
}

namespace {

thread_local int t_pad_target = 1;
std::atomic<PadKindChoice> g_chosen_kind{PadKindChoice::gamepad};

std::mutex g_rumble_lock;
RumbleListener g_rumble_listener = nullptr;  // under g_rumble_lock
void* g_rumble_context = nullptr;            // under g_rumble_lock

void VEXON_CALL forward_rumble(void*, int32_t pad, int32_t strong, int32_t weak, int32_t ms) {
  std::lock_guard<std::mutex> lock(g_rumble_lock);
  if (g_rumble_listener) g_rumble_listener(g_rumble_context, pad, strong, weak, ms);
}

}  // namespace

int current_pad_target() { return t_pad_target; }

PadTargetScope::PadTargetScope(int pad) : previous_(t_pad_target) { t_pad_target = pad; }
PadTargetScope::~PadTargetScope() { t_pad_target = previous_; }

void choose_pad_kind(PadKindChoice kind) {
  g_chosen_kind.store(kind);
  BindingCall call;
  if (VexonSetPadKindFn set = call.set_pad_kind())
    set(kind == PadKindChoice::joystick ? VEXON_PAD_JOYSTICK : VEXON_PAD_GAMEPAD);
}

const char* pad_mode_name(int pad) {
  BindingCall call;
  if (!call.set_pad_kind()) return "joystick";
  if (VexonPadKindFn kind = call.pad_kind()) {
    switch (kind(pad)) {
      case VEXON_PAD_GAMEPAD: return "gamepad";
      case VEXON_PAD_JOYSTICK: return "joystick";
      default: break;
    }
  }
  return g_chosen_kind.load() == PadKindChoice::joystick ? "joystick" : "gamepad";
}

bool further_pads_offered() {
  BindingCall call;
  return call.open_pad() && call.close_pad() && call.post_pad();
}

bool open_player_pad(int pad) {
  BindingCall call;
  VexonOpenPadFn open = call.open_pad();
  if (!open || open(pad) != 0) return false;
  player_states().set_player_present(pad, true);
  return true;
}

void close_player_pad(int pad) {
  BindingCall call;
  if (VexonClosePadFn close = call.close_pad()) close(pad);
  player_states().set_player_present(pad, false);
}

void rest_player_pad(int pad) {
  BindingCall call;
  if (VexonPostPadFn post = call.post_pad()) post(pad, kRestRecords.data(), static_cast<int32_t>(kRestRecords.size()));
  player_states().note_pad_fields(pad, kRestRecords.data(), static_cast<int>(kRestRecords.size()));
}

void set_rumble_listener(RumbleListener listener, void* context) {
  std::lock_guard<std::mutex> lock(g_rumble_lock);
  g_rumble_listener = listener;
  g_rumble_context = context;
}

void clear_rumble_listener(void* context) {
  std::lock_guard<std::mutex> lock(g_rumble_lock);
  if (g_rumble_context != context) return;
  g_rumble_listener = nullptr;
  g_rumble_context = nullptr;
}

void connect_rumble() {
  BindingCall call;
  if (VexonSetRumbleFn set = call.set_rumble()) set(forward_rumble, nullptr);
}

void handle_pad_message(uint8_t* payload) {
  PadMessagePayload message;
  std::memcpy(&message, payload, sizeof message);

  // Present pairs move to the front; an absent second index is still written
  // after them (it shows in the log line) but not counted.
  BtnMsgRecord records[2];
  std::memset(records, 0, sizeof records);
  int32_t count = 0;
  records[0].index = message.index1;
  if (message.index1 != PAD_NO_INPUT) {
    records[0].value = static_cast<int8_t>(message.value1 & 0xFF);
    count = 1;
  }
  records[count].index = message.index2;
  if (message.index2 != PAD_NO_INPUT) {
    records[count].value = static_cast<int8_t>(message.value2 & 0xFF);
    ++count;
  }

  const int pad = current_pad_target();
  if (pad != 1) {
    // A further player's pad: its page alone drives it, and closing it
    // puts it at rest.
    BindingCall call;
    if (VexonPostPadFn post = call.post_pad()) post(pad, records, count);
  } else {
    std::shared_lock<std::shared_mutex> shared(g_post_lock);
    if (count > 0) note_driver(current_input_source());
    // Held for the call: the library cannot be unloaded under it. Once an
    // unbind has begun the entry is empty and the message goes no further.
    BindingCall call;
    if (VexonPostMultiFn post = call.post_multi()) post(records, count);
  }
  // What emulators hear of the player (the DSU server).
  player_states().note_pad_fields(pad, records, count);
  // A page's account of what it holds, so that its silence lets go of it.
  if (PadHold* hold = current_pad_hold()) hold->note(records, count);

  if (!DetailLogFlag.load()) return;
  if (count == 1) {
    LogPrintf("按键:%d,键值:%d\n", int(records[0].index), int(records[0].value));
  } else {
    LogPrintf("按键1:%d,键值1:%d  按键2:%d,键值2:%d\n", int(records[0].index), int(records[0].value),
              int(records[1].index), int(records[1].value));
  }
}
