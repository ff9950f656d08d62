// The page's live view of the screen, beside its control frames on the one
// WebSocket. The page's own message kinds (the phones' protocol knows none of
// them; server/web/page/frames.js documents them beside the page's frames):
//
//   page -> PC, text messages
//     "live on WIDTH QUALITY"  send frames WIDTH pixels wide (the page's width
//                              times its devicePixelRatio; at most the
//                              screen's) at JPEG QUALITY 1..100 (50 if left out)
//     "live off"               no more frames
//     "live ack FRAME"         frame FRAME arrived and its decode began
//     "pointer ..."            the page's pointer: moves, positions, buttons
//                              and wheel (server/input/pointer_messages.h)
//     "name NEWNAME"           the page's new name, shown as the connection's
//                              at once (server/web/page_name.h)
//     "motion MS AX AY AZ RX RY RZ" / "motion off"
//                              the phone's motion for emulators, and its end
//                              (server/input/motion_message.h)
//   PC -> page, binary messages
//     a 28-byte header: "LIVE", the frame number (32 bits), the picture's
//     width and height and the screen's width and height (16 bits each), the
//     time of its capture on the PC's clock (32 bits: milliseconds, the clock
//     of the page's "pong", page_ping.h), then the part of the picture the
//     JPEG holds: x, y, width, height (16 bits each); all big-endian; then
//     that part as one baseline JPEG. The first frame after "live on" is the
//     whole picture; each later one holds the part around what changed since
//     the one before, to be drawn over it.
//
// At most one frame is in flight per page: the next one is made only once the
// last one has been written out and acknowledged, and only when the screen
// changed since, so a slow phone gets fewer frames and never a queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "live_frames.h"
#include "screen_grabber.h"

struct LiveCommand {
  enum class Kind { NotLive, Invalid, On, Off, Ack };
  Kind kind = Kind::NotLive;
  int width = 0;
  int quality = LIVE_DEFAULT_QUALITY;
  uint32_t frame = 0;
};

// Reads one text message of the page. NotLive: no "live" command at all;
// Invalid: a "live" command with missing or out-of-range values.
LiveCommand parse_live_command(std::string_view text);

constexpr size_t LIVE_HEADER_SIZE = 28;
constexpr uint8_t LIVE_MAGIC[4] = {'L', 'I', 'V', 'E'};
// Widths a page may ask for.
constexpr int LIVE_MIN_WIDTH = 16;
constexpr int LIVE_MAX_WIDTH = 16384;

void write_live_header(uint8_t* out, uint32_t frame, const LiveFrameInfo& info, uint32_t capture_ms);

// One frame message: header and JPEG. Shared with the page's writer until
// the write is done; the streamer reuses it afterwards.
using LiveMessage = std::shared_ptr<std::vector<uint8_t>>;
// Hands a frame to the page's own thread (called on the streamer's thread).
using LiveDelivery = std::function<void(LiveMessage)>;
using LiveGrabberFactory = std::unique_ptr<ScreenGrabber> (*)();

// Totals since the streamer started, for the benchmark and the tests.
struct LiveStats {
  uint64_t frames = 0;     // frames handed to a page
  uint64_t unchanged = 0;  // grabs that found the screen as it was (nothing compressed)
  double capture_ms = 0, scale_ms = 0, encode_ms = 0;
  double send_ms = 0;  // from handing the frame over to the page's acknowledgement
};

// The one worker that makes frames for the page that has Live on (one page
// at a time, as the endpoint admits). Its thread and its grabber exist from
// the first "live on" until the streamer ends.
class LiveStreamer {
 public:
  // `grabber`: the screen (null: the platform's). `poll_ms`: how long a wait
  // for a change lasts before the worker looks at its orders again (and, on
  // screens that report no changes, how often it compares the pixels).
  explicit LiveStreamer(LiveGrabberFactory grabber = nullptr, int poll_ms = 0);
  ~LiveStreamer();
  LiveStreamer(const LiveStreamer&) = delete;
  LiveStreamer& operator=(const LiveStreamer&) = delete;

  // Also asks for a whole picture next (a page that lost a part asks again).
  void turn_on(uint64_t page, int width, int quality, LiveDelivery deliver);
  void turn_off(uint64_t page);
  // The page acknowledged `frame`; its message has been written out. The
  // next frame waits for both.
  void acknowledged(uint64_t page, uint32_t frame);
  void written(uint64_t page);
  LiveStats stats() const;

 private:
  void run();

  LiveGrabberFactory grabber_factory_;
  int poll_ms_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stopping_ = false;
  uint64_t page_ = 0;  // the page with Live on; 0: none
  uint64_t flight_page_ = 0;  // the page the frame in flight went to
  int width_ = 0;
  int quality_ = LIVE_DEFAULT_QUALITY;
  LiveDelivery deliver_;
  // "live on" orders counted, and the count when the last whole picture
  // began: while they differ the next frame is a whole one, sent even if the
  // screen did not change.
  uint64_t whole_asked_ = 0;
  uint64_t whole_sent_ = 0;
  bool awaiting_ack_ = false;
  bool awaiting_write_ = false;
  uint32_t frame_number_ = 0;
  std::chrono::steady_clock::time_point handed_over_;
  LiveStats stats_;
  LiveMessage message_;
};

// A page's side: its page number, its Live commands, its frames written.
// Used on the endpoint's thread only.
class LivePage {
 public:
  explicit LivePage(LiveStreamer* streamer);
  // A text message of the page: false when it is no Live command (the caller
  // treats it as it treats any text message).
  bool on_text(std::string_view text, const LiveDelivery& deliver);
  void written();
  // The page went away: no more frames.
  void closed();

 private:
  LiveStreamer* streamer_;
  uint64_t page_;
  bool on_ = false;
};
