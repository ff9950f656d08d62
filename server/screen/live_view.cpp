#include "live_view.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "log_printf.h"
#include "live_clock.h"

namespace {

// Screens that say when they change are asked again this often (only to look
// at new orders); screens that do not are compared this often, and less
// often the longer they stand still (up to kCompareStillPollMs), so that a
// still screen costs a few grabs a second.
constexpr int kChangeReportPollMs = 100;
constexpr int kComparePollMs = 30;
constexpr int kCompareStillPollMs = 250;
// No display (or a palette one): look again after this long.
constexpr int kNoScreenRetryMs = 500;

std::atomic<uint64_t> g_next_page{1};

// Splits off the next word (separated by spaces).
std::string_view next_word(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  size_t end = text.find(' ');
  if (end == std::string_view::npos) end = text.size();
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

bool read_number(std::string_view word, uint64_t max, uint64_t* value) {
  if (word.empty() || word.size() > 10) return false;
  uint64_t v = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (error != std::errc() || end != word.data() + word.size() || v > max) return false;
  *value = v;
  return true;
}

void put16(uint8_t* p, int v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

LiveCommand parse_live_command(std::string_view text) {
  LiveCommand command;
  if (next_word(text) != "live") return command;
  command.kind = LiveCommand::Kind::Invalid;
  const std::string_view verb = next_word(text);
  uint64_t value = 0;
  if (verb == "on") {
    if (!read_number(next_word(text), LIVE_MAX_WIDTH, &value) || value < uint64_t(LIVE_MIN_WIDTH)) return command;
    command.width = int(value);
    const std::string_view quality = next_word(text);
    if (!quality.empty()) {
      if (!read_number(quality, 100, &value) || value < 1) return command;
      command.quality = int(value);
    }
    if (!next_word(text).empty()) return command;
    command.kind = LiveCommand::Kind::On;
  } else if (verb == "off") {
    if (!next_word(text).empty()) return command;
    command.kind = LiveCommand::Kind::Off;
  } else if (verb == "ack") {
    if (!read_number(next_word(text), UINT32_MAX, &value) || !next_word(text).empty()) return command;
    command.frame = uint32_t(value);
    command.kind = LiveCommand::Kind::Ack;
  }
  return command;
}

void write_live_header(uint8_t* out, uint32_t frame, const LiveFrameInfo& info, uint32_t capture_ms) {
  for (int i = 0; i < 4; ++i) out[i] = LIVE_MAGIC[i];
  put32(out + 4, frame);
  put16(out + 8, info.width);
  put16(out + 10, info.height);
  put16(out + 12, info.screen_width);
  put16(out + 14, info.screen_height);
  put32(out + 16, capture_ms);
  put16(out + 20, info.part_x);
  put16(out + 22, info.part_y);
  put16(out + 24, info.part_width);
  put16(out + 26, info.part_height);
}

LiveStreamer::LiveStreamer(LiveGrabberFactory grabber, int poll_ms)
    : grabber_factory_(grabber ? grabber : make_screen_grabber), poll_ms_(poll_ms) {}

LiveStreamer::~LiveStreamer() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LiveStreamer::turn_on(uint64_t page, int width, int quality, LiveDelivery deliver) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (page != flight_page_) {
      // Whatever was in flight went to another page, which is gone.
      awaiting_ack_ = awaiting_write_ = false;
      flight_page_ = page;
    }
    page_ = page;
    width_ = width;
    quality_ = quality;
    deliver_ = std::move(deliver);
    ++whole_asked_;  // the page draws parts over a whole picture it holds
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void LiveStreamer::turn_off(uint64_t page) {
  std::lock_guard<std::mutex> lock(lock_);
  if (page_ != page) return;
  page_ = 0;
  deliver_ = nullptr;
}

void LiveStreamer::acknowledged(uint64_t page, uint32_t frame) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (page != flight_page_ || !awaiting_ack_ || frame != frame_number_) return;
    awaiting_ack_ = false;
    stats_.send_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - handed_over_).count();
  }
  wake_.notify_all();
}

void LiveStreamer::written(uint64_t page) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (page != flight_page_) return;
    awaiting_write_ = false;
  }
  wake_.notify_all();
}

LiveStats LiveStreamer::stats() const {
  std::lock_guard<std::mutex> lock(lock_);
  return stats_;
}

void LiveStreamer::run() {
  std::unique_ptr<LiveFrameMaker> maker;
  int still_polls = 0;  // grabs in a row that found the screen unchanged
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (page_ && !awaiting_ack_ && !awaiting_write_); });
    if (stopping_) break;
    const uint64_t page = page_;
    const int width = width_, quality = quality_;
    const uint64_t whole_asked = whole_asked_;
    const bool first = whole_asked != whole_sent_;
    // The last message may still be held by a page that went away mid-write:
    // then a new one, so that its bytes are not changed under the writer.
    if (!message_ || message_.use_count() > 1) message_ = std::make_shared<std::vector<uint8_t>>();
    LiveMessage message = message_;
    lock.unlock();

    if (!maker) maker = std::make_unique<LiveFrameMaker>(grabber_factory_());
    const int poll = poll_ms_ > 0                ? poll_ms_
                     : maker->reports_changes() ? kChangeReportPollMs
                                                : std::min(kCompareStillPollMs, kComparePollMs * (1 + still_polls));
    LiveFrameResult result = LiveFrameResult::Unchanged;
    LiveFrameInfo info;
    LiveFrameTimes times;
    const bool grabbed = first || maker->wait_for_change(poll);
    // The frame's age on the page counts from here: the change seen, the grab about to start.
    const uint32_t captured = page_clock_ms();
    if (grabbed) result = maker->make(width, quality, first, *message, LIVE_HEADER_SIZE, &info, &times);
    still_polls = result == LiveFrameResult::Unchanged ? still_polls + 1 : 0;
    if (result == LiveFrameResult::NoScreen)
      std::this_thread::sleep_for(std::chrono::milliseconds(kNoScreenRetryMs));

    lock.lock();
    if (grabbed && result == LiveFrameResult::Unchanged) {
      ++stats_.unchanged;
      stats_.capture_ms += times.capture;
    }
    // Orders may have changed meanwhile: a frame goes only to the page that
    // still wants one of this size.
    if (result != LiveFrameResult::Made || page_ != page || width_ != width || !deliver_) continue;
    // A whole picture asked for while this one was made is still owed.
    if (info.whole()) whole_sent_ = whole_asked;
    ++frame_number_;
    write_live_header(message->data(), frame_number_, info, captured);
    awaiting_ack_ = awaiting_write_ = true;
    flight_page_ = page;
    handed_over_ = std::chrono::steady_clock::now();
    ++stats_.frames;
    stats_.capture_ms += times.capture;
    stats_.scale_ms += times.scale;
    stats_.encode_ms += times.encode;
    deliver_(message);  // only posts to the page's thread
  }
}

LivePage::LivePage(LiveStreamer* streamer) : streamer_(streamer), page_(g_next_page.fetch_add(1)) {}

bool LivePage::on_text(std::string_view text, const LiveDelivery& deliver) {
  const LiveCommand command = parse_live_command(text);
  switch (command.kind) {
    case LiveCommand::Kind::NotLive:
      return false;
    case LiveCommand::Kind::Invalid:
      return true;  // a Live command of a newer or broken page: nothing to do
    case LiveCommand::Kind::On:
      if (!on_) LogPrintf("网页客户端开启实时画面(宽%d, 质量%d)\n", command.width, command.quality);
      on_ = true;
      streamer_->turn_on(page_, command.width, command.quality, deliver);
      return true;
    case LiveCommand::Kind::Off:
      if (on_) LogPrintf("网页客户端关闭实时画面\n");
      on_ = false;
      streamer_->turn_off(page_);
      return true;
    case LiveCommand::Kind::Ack:
      streamer_->acknowledged(page_, command.frame);
      return true;
  }
  return true;
}

void LivePage::written() { streamer_->written(page_); }

void LivePage::closed() {
  on_ = false;
  streamer_->turn_off(page_);
}
