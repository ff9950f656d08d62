#include "player_states.h"

#include <algorithm>
#include <chrono>

namespace {

// A page clock that moved this far from the arrival times (a page reloaded,
// a phone that slept) is anchored afresh.
constexpr int64_t kReanchorUs = 1000000;

int64_t steady_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool valid_player(int player) { return player >= 1 && player <= PLAYER_COUNT; }

}  // namespace

PlayerStates::PlayerStates(Clock nowUs) : clock_(nowUs) { players_[0].present = true; }

int64_t PlayerStates::now() const { return clock_ ? clock_() : steady_us(); }

void PlayerStates::tell(int player, PlayerChange change) {
  const PlayerState& state = players_[player - 1];
  for (auto& listener : listeners_) listener.second(player, state, change);
}

void PlayerStates::note_pad_fields(int pad, const BtnMsgRecord* records, int count) {
  if (!valid_player(pad) || records == nullptr || count <= 0) return;
  std::lock_guard<std::mutex> g(lock_);
  PlayerState& state = players_[pad - 1];
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    const int32_t index = records[i].index;
    if (index < 0 || index >= PAD_FIELD_COUNT || state.fields[index] == records[i].value) continue;
    state.fields[index] = records[i].value;
    changed = true;
  }
  if (changed) tell(pad, PlayerChange::pad);
}

void PlayerStates::note_motion(int player, const MotionReading& reading) {
  if (!valid_player(player)) return;
  std::lock_guard<std::mutex> g(lock_);
  PlayerState& state = players_[player - 1];
  PageClock& page = pageClocks_[player - 1];
  const int64_t arrival = now();
  const auto pageUs = static_cast<int64_t>(reading.timeMs * 1000.0);
  int64_t stamp = pageUs + page.offsetUs;
  // A new run of readings, a page clock that went back (a reload) or one
  // far from the arrivals: the reading counts as arriving now.
  if (!state.motionLive || pageUs < page.lastUs || stamp - arrival > kReanchorUs || arrival - stamp > kReanchorUs) {
    page.offsetUs = arrival - pageUs;
    stamp = arrival;
  }
  page.lastUs = pageUs;
  state.motionStampUs = std::max(stamp, state.motionStampUs + 1);
  state.motion = reading;
  state.motionArrivalUs = arrival;
  state.motionLive = true;
  state.motionSeen = true;
  tell(player, PlayerChange::motion);
}

bool PlayerStates::end_motion_locked(int player, int64_t t) {
  PlayerState& state = players_[player - 1];
  if (!state.motionLive) return false;
  state.motionLive = false;
  std::fill(std::begin(state.motion.rotation), std::end(state.motion.rotation), 0.0);
  // A new time, so that a client takes the still pad as a new sample.
  state.motionStampUs = std::max(t, state.motionStampUs + 1);
  tell(player, PlayerChange::motion_end);
  return true;
}

void PlayerStates::end_motion(int player) {
  if (!valid_player(player)) return;
  std::lock_guard<std::mutex> g(lock_);
  end_motion_locked(player, now());
}

void PlayerStates::set_player_present(int player, bool present) {
  if (!valid_player(player)) return;
  std::lock_guard<std::mutex> g(lock_);
  PlayerState& state = players_[player - 1];
  if (player == 1) {
    if (!present) end_motion_locked(player, now());
    return;
  }
  if (state.present == present) return;
  // Came or went: at rest, its motion unknown; the stamps keep rising.
  PlayerState fresh;
  fresh.present = present;
  fresh.motionStampUs = std::max(now(), state.motionStampUs + 1);
  state = fresh;
  pageClocks_[player - 1] = PageClock{};
  tell(player, PlayerChange::presence);
}

PlayerState PlayerStates::state(int player) const {
  if (!valid_player(player)) return PlayerState{};
  std::lock_guard<std::mutex> g(lock_);
  return players_[player - 1];
}

void PlayerStates::set_motion_silence_ms(int ms) {
  std::lock_guard<std::mutex> g(lock_);
  silenceMs_ = std::max(ms, 1);
}

int PlayerStates::motion_silence_ms() const {
  std::lock_guard<std::mutex> g(lock_);
  return silenceMs_;
}

int64_t PlayerStates::end_silent_motion() {
  std::lock_guard<std::mutex> g(lock_);
  const int64_t t = now();
  const int64_t limitUs = static_cast<int64_t>(silenceMs_) * 1000;
  int64_t next = -1;
  for (int player = 1; player <= PLAYER_COUNT; ++player) {
    const PlayerState& state = players_[player - 1];
    if (!state.motionLive) continue;
    const int64_t deadline = state.motionArrivalUs + limitUs;
    if (t >= deadline) end_motion_locked(player, t);
    else if (next < 0 || deadline < next) next = deadline;
  }
  return next;
}

int PlayerStates::add_listener(PlayerListener listener, bool tellCurrent) {
  std::lock_guard<std::mutex> g(lock_);
  const int id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  if (tellCurrent) {
    const PlayerListener& added = listeners_.back().second;
    for (int player = 1; player <= PLAYER_COUNT; ++player) added(player, players_[player - 1], PlayerChange::current);
  }
  return id;
}

void PlayerStates::remove_listener(int id) {
  std::lock_guard<std::mutex> g(lock_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [id](const std::pair<int, PlayerListener>& entry) { return entry.first == id; }),
                   listeners_.end());
}

PlayerStates& player_states() {
  static PlayerStates states;
  return states;
}
