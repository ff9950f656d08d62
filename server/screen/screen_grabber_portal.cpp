#include "screen_grabber_portal.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "latest_frame.h"
#include "log_printf.h"
#include "pipewire_screen_stream.h"
#include "restore_token_file.h"
#include "screen_grabber_linux.h"
#include "screencast_portal.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_times_lock;
PortalScreenTimes g_times;

PortalScreenTimes times() {
  std::lock_guard<std::mutex> lock(g_times_lock);
  return g_times;
}

const char kWaitingLine[] =
    "screen: waiting for the user to allow screen sharing in the desktop's question; no picture until then\n";

// The process's one screen cast.
class PortalCast {
 public:
  enum class State { Idle, Asking, Streaming, Failed };

  static std::shared_ptr<PortalCast> shared() {
    static std::mutex lock;
    static std::weak_ptr<PortalCast> cast;
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<PortalCast> existing = cast.lock();
    if (existing) return existing;
    auto made = std::make_shared<PortalCast>();
    cast = made;
    return made;
  }

  ~PortalCast() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      stopping_ = true;
      if (portal_) portal_->cancel();
    }
    if (thread_.joinable()) thread_.join();
  }

  // Copies the latest frame into `pixels`; false with `line` saying why not.
  bool grab(std::vector<uint8_t>& pixels, int* width, int* height, uint64_t* sequence, std::string* line) {
    const PortalScreenTimes limits = times();
    std::unique_lock<std::mutex> lock(lock_);
    const Clock::time_point now = Clock::now();
    if (state_ == State::Idle ||
        (state_ == State::Failed && now - failed_at_ >= std::chrono::milliseconds(limits.ask_again_ms)))
      begin();
    // A quick answer (the portal honoured the token) and the first frame are
    // worth a short wait; a question the user has not answered is not.
    const Clock::time_point deadline = now + std::chrono::milliseconds(limits.first_frame_ms);
    for (;;) {
      if (state_ == State::Streaming && frames_.sequence() > 0) break;
      if (state_ == State::Failed || Clock::now() >= deadline) break;
      if (state_ == State::Streaming) {
        lock.unlock();
        frames_.wait_newer(0, int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        lock.lock();
      } else {
        changed_.wait_until(lock, deadline);
      }
    }
    switch (state_) {
      case State::Streaming:
        lock.unlock();
        if (frames_.copy_bgrx(pixels, width, height, sequence)) return true;
        // wlroots desktops send a new cast's first frame only when something
        // on the screen changes.
        *line = "screen: the desktop shares the screen but has sent no frame yet (some send the first one only "
                "when the screen changes)\n";
        return false;
      case State::Failed:
        *line = failure_line_;
        return false;
      default:
        *line = kWaitingLine;
        return false;
    }
  }

  bool streaming() {
    std::lock_guard<std::mutex> lock(lock_);
    return state_ == State::Streaming;
  }

  LatestFrame& frames() { return frames_; }

 private:
  // Under lock_: a new attempt on a thread of its own.
  void begin() {
    // Asking from here on, also for grabs that come while the last attempt's
    // thread is joined: its last change of state is behind it (Failed), only
    // its tearing down may be left.
    state_ = State::Asking;
    if (thread_.joinable()) portal_thread_join();
    LogPrintf("screen: asking the desktop to share the screen (ScreenCast portal)\n");
    thread_ = std::thread([this] { run(); });
  }

  void portal_thread_join() {
    std::thread old = std::move(thread_);
    lock_.unlock();
    old.join();
    lock_.lock();
  }

  void set_state(State state, const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      state_ = state;
      if (state == State::Failed) {
        failure_line_ = line;
        failed_at_ = Clock::now();
      }
    }
    changed_.notify_all();
    if (!line.empty()) LogPrintf("%s", line.c_str());
  }

  void run() {
    auto portal = std::make_unique<ScreenCastPortal>();
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (stopping_) return;
      portal_ = portal.get();
    }
    const std::filesystem::path token_file = default_restore_token_file();
    const std::string token = token_file.empty() ? std::string() : read_restore_token(token_file);
    PortalGrant grant;
    std::string why;
    const PortalOutcome outcome = portal->open(token, &grant, &why);
    std::unique_ptr<PipeWireScreenStream> stream;
    bool cancelled = outcome == PortalOutcome::Cancelled;
    if (outcome == PortalOutcome::Granted) {
      if (!grant.restore_token.empty() && grant.restore_token != token) {
        std::string failed;
        if (!write_restore_token(token_file, grant.restore_token, &failed))
          LogPrintf("screen: the desktop's permission is not remembered (the next start asks again): %s\n",
                    failed.c_str());
      }
      ScreenCastPortal* watched = portal.get();
      stream = std::make_unique<PipeWireScreenStream>(grant.fd, grant.node, &frames_, [watched] { watched->wake(); });
      if (stream->start(&why)) {
        char line[160];
        std::snprintf(line, sizeof line, "screen: the desktop shares the screen (PipeWire node %u)\n", grant.node);
        set_state(State::Streaming, line);
        cancelled = !portal->watch(stream->ended_flag());
        if (!cancelled)
          why = stream->ended() ? "the PipeWire stream ended" : "the desktop closed the screen cast";
      }
      stream.reset();
      frames_.clear();
      if (!cancelled) {
        set_state(State::Failed, "screen: the screen sharing ended (" + why + "); a later request asks again\n");
      }
    } else if (outcome == PortalOutcome::Refused) {
      set_state(State::Failed, "screen: the user refused to share the screen; a later request asks again\n");
    } else if (outcome == PortalOutcome::Missing) {
      set_state(State::Failed,
                "screen: no ScreenCast portal (xdg-desktop-portal with a backend for this desktop is needed): " +
                    why + "\n");
    } else if (outcome == PortalOutcome::Failed) {
      set_state(State::Failed, "screen: the ScreenCast portal failed: " + why + "\n");
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      portal_ = nullptr;
    }
    portal.reset();  // closes the session and the connection
  }

  std::mutex lock_;
  std::condition_variable changed_;
  State state_ = State::Idle;
  std::string failure_line_;
  Clock::time_point failed_at_;
  bool stopping_ = false;
  ScreenCastPortal* portal_ = nullptr;  // the running attempt's, under lock_
  std::thread thread_;
  LatestFrame frames_;
};

class PortalScreenGrabber : public ScreenGrabber {
 public:
  PortalScreenGrabber() : cast_(PortalCast::shared()) {}

  bool grab(ScreenImage* out) override {
    *out = ScreenImage{};
    int width = 0, height = 0;
    std::string line;
    if (!cast_->grab(pixels_, &width, &height, &seen_, &line)) {
      say(line);
      return false;
    }
    said_.clear();
    out->width = width;
    out->height = height;
    out->bits_per_pixel = 32;
    out->first_row = pixels_.data();
    out->row_step = ptrdiff_t(width) * 4;
    return true;
  }

  bool wait_for_change(int timeout_ms) override {
    if (!cast_->streaming()) {
      // Nothing to hear from: the next grab asks (again) when it is time.
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return true;
    }
    return cast_->frames().wait_newer(seen_, timeout_ms);
  }

  bool reports_changes() const override { return cast_->streaming(); }

 private:
  // One line per state, repeated only after a while: Live grabs twice a
  // second while the question is open.
  void say(const std::string& line) {
    const Clock::time_point now = Clock::now();
    if (line == said_ && now - said_at_ < std::chrono::milliseconds(times().repeat_line_ms)) return;
    said_ = line;
    said_at_ = now;
    LogPrintf("%s", line.c_str());
  }

  std::shared_ptr<PortalCast> cast_;
  std::vector<uint8_t> pixels_;
  uint64_t seen_ = 0;
  std::string said_;
  Clock::time_point said_at_;
};

}  // namespace

void portal_screen_set_times(const PortalScreenTimes& limits) {
  std::lock_guard<std::mutex> lock(g_times_lock);
  g_times = limits;
}

std::unique_ptr<ScreenGrabber> make_portal_screen_grabber() { return std::make_unique<PortalScreenGrabber>(); }
