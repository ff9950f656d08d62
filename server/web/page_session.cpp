// A page's WebSocket: its frames and text messages in, replies, pongs, the
// page's news and Live frames out, one write at a time; its pad, keys and
// pointer, which it lets go of when it ends, and its pad's held fields also
// when it falls silent.
#include "web_endpoint_internal.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/beast/websocket.hpp>
#if TAVIX_WEB_TLS
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#endif

#include "dispatcher.h"
#include "input_source.h"
#include "key_pacer.h"
#include "link_state.h"
#include "live_clock.h"
#include "log_printf.h"
#include "motion_message.h"
#include "pad_hold.h"
#include "page_id.h"
#include "page_keep_alive.h"
#include "page_name.h"
#include "page_news.h"
#include "page_ping.h"
#include "player_states.h"
#include "pointer_messages.h"
#include "web_frames.h"

namespace websocket = beast::websocket;

namespace {

// Frames are at most 1056 bytes: room for the length checks to see a longer
// message and report it, without holding more than this per page.
constexpr size_t kMessageLimit = 64 * 1024;
// The close code that tells a page another phone holds the PC (where the PC
// has one pad for pages: Windows, or a library without further pads).
constexpr unsigned short kBusyCloseCode = 4409;
// The close code that tells a page all four players' places are taken.
constexpr unsigned short kPlayersFullCloseCode = 4410;
// The close code that tells a page a newcomer with its id took its place:
// a page still alive (a copy of its tab) takes a new id and joins anew.
constexpr unsigned short kReplacedCloseCode = 4411;

// The one open page: frames in, replies out, one at a time. `Stream` is a
// TCP stream, or a TLS stream over one for the secure page.
template <class Stream>
class PageSession : public Closable, public std::enable_shared_from_this<PageSession<Stream>> {
 public:
  PageSession(WebEndpoint& endpoint, Stream stream, http::request<http::empty_body> request)
      : endpoint_(endpoint),
        ws_(std::move(stream)),
        idle_timer_(ws_.get_executor()),
        request_(std::move(request)),
        live_(&endpoint.live()) {
    peer_ = peer_text(beast::get_lowest_layer(ws_).socket(), peer_port_);
    page_id_ = page_id_of(std::string_view(request_.target().data(), request_.target().size()));
    secure_ = !std::is_same_v<Stream, beast::tcp_stream>;
  }

  void run() {
    beast::get_lowest_layer(ws_).expires_never();
    // Beast's own idle timer is re-armed on every message (a system call and
    // an allocation each); a coarse timer of our own does the same job.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::milliseconds(endpoint_.options().requestTimeoutMs);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { keep_alive_.heard(); });
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "TavixServer"); }));
    ws_.read_message_max(kMessageLimit);
    ws_.binary(true);
    // A Live frame goes out as one WebSocket frame in one gather write, not
    // in 4 KiB pieces (each its own write).
    ws_.auto_fragment(false);
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  void close_now() override {
    beast::error_code ignored;
    cancel_timers();
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void hand_over() override {
    if (!open_) return;
    end_page();
    // Told with a close of its own; a connection already dead is let go by
    // the closing handshake's time limit (requestTimeoutMs). One already
    // closing (the page's own close crossed the newcomer) just goes.
    if (ws_.is_open())
      refuse(kReplacedCloseCode, "replaced");
    else
      close_now();
  }

 private:
  void arm_idle_timer() {
    idle_timer_.expires_after(std::chrono::milliseconds(endpoint_.options().pageIdleMs));
    idle_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) { self->on_idle_tick(ec); });
  }

  // Anything heard (a message, a pong) keeps the page; one silent period
  // earns a ping (one at a time: page_keep_alive.h), a second one ends the page.
  void on_idle_tick(beast::error_code ec) {
    if (ec || !open_) return;
    switch (keep_alive_.tick()) {
      case PageKeepAlive::Step::end:
        finish();
        return;
      case PageKeepAlive::Step::ping:
        ws_.async_ping({}, [self = this->shared_from_this()](beast::error_code e) {
          self->keep_alive_.ping_done();
          if (e) self->finish();
        });
        break;
      case PageKeepAlive::Step::wait:
        break;
    }
    arm_idle_timer();
  }

  // The page's pointer messages. A button stays down only while the page
  // keeps talking: silent for pointerHoldMs, its buttons are let go.
  bool on_pointer_text(std::string_view text) {
    if (!pointer_.on_text(text)) return false;
    if (pointer_.holding() && !pointer_timer_armed_)
      arm_pointer_timer(std::chrono::milliseconds(endpoint_.options().pointerHoldMs));
    return true;
  }

  void arm_pointer_timer(std::chrono::steady_clock::duration wait) {
    pointer_timer_armed_ = true;
    pointer_timer_.expires_after(wait);
    pointer_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      self->pointer_timer_armed_ = false;
      if (ec || !self->open_ || !self->pointer_.holding()) return;
      const std::chrono::milliseconds limit(self->endpoint_.options().pointerHoldMs);
      const auto now = std::chrono::steady_clock::now();
      if (!self->pointer_.release_if_silent(now, limit))
        self->arm_pointer_timer(self->pointer_.last_heard() + limit - now);
    });
  }

  // The page's pad messages. What they hold stays held only while the page
  // keeps sending them: silent for padHoldMs, the held fields go back to rest.
  void watch_pad_hold() {
    if (pad_hold_.holding() && !pad_timer_armed_)
      arm_pad_timer(std::chrono::milliseconds(endpoint_.options().padHoldMs));
  }

  void arm_pad_timer(std::chrono::steady_clock::duration wait) {
    pad_timer_armed_ = true;
    pad_timer_.expires_after(wait);
    pad_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      self->pad_timer_armed_ = false;
      if (ec || !self->open_ || !self->pad_hold_.holding()) return;
      const std::chrono::milliseconds limit(self->endpoint_.options().padHoldMs);
      const auto now = std::chrono::steady_clock::now();
      if (self->pad_hold_.silent(now, limit))
        self->let_go_of_pad();
      else
        self->arm_pad_timer(self->pad_hold_.last_heard() + limit - now);
    });
  }

  void let_go_of_pad() {
    const PadRestRecords rest = pad_hold_.rest_records();
    // Held no more either way: on pad 1 a phone that drives it too keeps
    // what it set, and the page's next message holds afresh.
    pad_hold_.let_go();
    if (rest_held_fields(source_, player_, rest.records, rest.count))
      LogPrintf("网页客户端(玩家%d)按住手柄后无消息, 已松开\n", player_);
  }

  void cancel_timers() {
    idle_timer_.cancel();
    pointer_timer_.cancel();
    pad_timer_.cancel();
    key_timer_.cancel();
  }

  void on_accept(beast::error_code ec) {
    if (ec) return;
    const int player = endpoint_.seat_player(this->shared_from_this());
    if (player == 0) {
      // One page drives the PC at a time; the newcomer is told why.
      LogPrintf("网页客户端被拒绝(%s:%d): 已有网页连接\n", peer_.c_str(), peer_port_);
      refuse(kBusyCloseCode, "busy");
      return;
    }
    if (player < 0) {
      LogPrintf("网页客户端被拒绝(%s:%d): 已有四个玩家\n", peer_.c_str(), peer_port_);
      refuse(kPlayersFullCloseCode, "four players");
      return;
    }
    player_ = player;
    if (player > 1) {
      // Each further player has a Live view of its own: the endpoint's
      // streamer serves one page at a time, and it stays the first page's.
      own_live_ = std::make_unique<LiveStreamer>(endpoint_.options().liveGrabber);
      live_ = LivePage(own_live_.get());
    }
    open_ = true;
    const std::string name = page_name_to_narrow(
        percent_decode(query_value(std::string_view(request_.target().data(), request_.target().size()), "name")));
    if (player == 1)
      LogPrintf("网页客户端接入(%s:%d)\n", peer_.c_str(), peer_port_);
    else
      LogPrintf("网页客户端接入(%s:%d), 玩家%d\n", peer_.c_str(), peer_port_, player);
    endpoint_.options().notifier(LINK_CONNECTED, name.c_str());
    // The page shows its number and the pad it drives.
    tell("player " + std::to_string(player));
    tell(std::string("pad ") + pad_mode_name(player));
    // Where the secure page is (what motion needs), so a plain page can open it.
    if (const uint16_t secure = endpoint_.address().securePort) tell("secure " + std::to_string(secure));
    arm_idle_timer();
    read_next();
  }

  void refuse(unsigned short code, const char* reason) {
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                    [self = this->shared_from_this()](beast::error_code) {});
  }

 public:
  bool is_player() const override { return open_; }

  void tell(std::string text) override {
    if (!open_) return;
    if (!queue_page_news(texts_, std::move(text))) return;  // one message lost, never the page
    write_next();
  }

 private:

  void read_next() {
    if (!open_) return;  // handed over: its closing handshake reads what is left
    buffer_.clear();
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big) LogPrintf("ns msg length error");
      // A page that sent its close frame said goodbye, even when the TLS
      // stream under it then ends without its own closing alert (browsers
      // drop the connection once the closing handshake is done).
      said_goodbye_ = ec == websocket::error::closed || ws_.reason().code != websocket::close_code::none;
      finish();
      return;
    }
    if (!open_) return;  // handed over: nothing more of it is acted on
    keep_alive_.heard();
    if (!ws_.got_binary()) {
      const auto text = buffer_.cdata();
      if (!live_delivery_) live_delivery_ = live_delivery();
      const std::string_view words(static_cast<const char*>(text.data()), text.size());
      if (on_ping_text(words) || live_.on_text(words, live_delivery_) || on_pointer_text(words) ||
          on_rename_text(words) || on_motion_text(words)) {
        read_next();
        return;
      }
      LogPrintf("ns msg header error");  // frames are binary; text is no frame at all
      read_next();
      return;
    }
    const auto data = buffer_.cdata();
    WebFrameOutcome outcome;
    {
      InputSourceScope sender(source_);
      PadTargetScope pad(player_);
      PadHoldScope held(pad_hold_);
      KeyPacerScope pacing(keys_);  // a tap's release must not hold up the other pages
      outcome = handle_web_frame(static_cast<const uint8_t*>(data.data()), data.size(),
                                 endpoint_.options().dispatcher, reply_);
    }
    watch_pad_hold();
    if (outcome != WebFrameOutcome::Reply) {
      read_next();
      return;
    }
    reply_waiting_ = true;
    write_next();
  }

  // The page's new name, shown as the connection's at once: no reconnect.
  bool on_rename_text(std::string_view text) {
    std::string name;
    if (!parse_page_rename(text, &name)) return false;
    if (!name.empty()) endpoint_.options().notifier(LINK_CONNECTED, name.c_str());
    return true;
  }

  // The phone's motion, for emulators (the DSU server): one reading per
  // sensor event, and "motion off" when the page stops sending them (its
  // switch off, the page hidden), so no game keeps turning on the last one.
  bool on_motion_text(std::string_view text) {
    if (text.substr(0, 6) != "motion") return false;
    if (text == "motion off") {
      player_states().end_motion(player_);
      return true;
    }
    MotionReading reading;
    if (parse_motion_message(text.data(), text.size(), &reading)) {
      player_states().note_motion(player_, reading);
    } else if (!motion_invalid_logged_) {
      motion_invalid_logged_ = true;  // once per page: a broken page must not flood the log
      LogPrintf("网页客户端(玩家%d)的体感消息无效, 已忽略\n", player_);
    }
    return true;
  }

  // The page's round-trip probe: answered at once, before any Live frame.
  // A ping that arrives while the last pong still waits replaces it, so a
  // page that pings too often gets no queue either.
  bool on_ping_text(std::string_view text) {
    uint32_t n = 0;
    const PagePing ping = parse_page_ping(text, &n);
    if (ping == PagePing::NotPing) return false;
    if (ping == PagePing::Ping) {
      pong_number_ = n;
      pong_waiting_ = true;
      write_next();
    }
    return true;
  }

  // One text message from a buffer of this session's own (`pong_`, `news_`),
  // which stays as it is until the write ends.
  void write_text(net::const_buffer bytes) {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(bytes, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) {
        self->finish();
        return;
      }
      self->write_next();
    });
  }

  // Replies, pongs, the page's news and Live frames share the socket, one
  // write at a time: a waiting reply first, then a pong, then news. The next
  // read waits for the reply, as before.
  void write_next() {
    if (writing_ || !open_) return;
    if (reply_waiting_) {
      reply_waiting_ = false;
      writing_ = true;
      ws_.binary(true);
      ws_.async_write(net::buffer(reply_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
        self->writing_ = false;
        if (ec) {
          self->finish();
          return;
        }
        self->read_next();
        self->write_next();
      });
      return;
    }
    if (pong_waiting_) {
      pong_waiting_ = false;
      // The PC's clock as late as possible: the page takes it for the middle
      // of the round trip.
      const size_t size = write_page_pong(pong_, pong_number_, page_clock_ms());
      write_text(net::buffer(pong_, size));
      return;
    }
    if (!texts_.empty()) {
      news_ = std::move(texts_.front());
      texts_.pop_front();
      write_text(net::buffer(news_));
      return;
    }
    if (!frame_) return;
    LiveMessage frame = std::move(frame_);
    writing_ = true;
    ws_.binary(true);
    ws_.async_write(net::buffer(*frame), [self = this->shared_from_this(), frame](beast::error_code ec, size_t) mutable {
      self->writing_ = false;
      frame.reset();  // before written(): the streamer reuses the message it alone holds
      if (ec) {
        self->finish();
        return;
      }
      self->live_.written();
      self->write_next();
    });
  }

  // Frames come from the Live worker's thread, through this page's loop.
  LiveDelivery live_delivery() {
    return [weak = this->weak_from_this(), executor = ws_.get_executor()](LiveMessage frame) {
      net::post(executor, [weak, frame = std::move(frame)]() mutable {
        if (auto self = weak.lock()) self->offer_frame(std::move(frame));
      });
    };
  }

  void offer_frame(LiveMessage frame) {
    if (!open_) return;
    frame_ = std::move(frame);
    write_next();
  }

  void finish() {
    if (!open_) return;
    end_page();
    close_now();
  }

  // What the page started ends with it; its place (and pad) is kept for its
  // id a while, freed, or left to the newcomer it was handed to.
  void end_page() {
    open_ = false;
    live_.closed();
    frame_.reset();
    texts_.clear();
    cancel_timers();
    keys_.flush();              // what it typed goes out, and its last tap comes up
    end_input_source(source_);  // a key held on the page stops repeating; pad 1 rests
    pointer_.release_all();     // a drag never outlives its page
    player_states().end_motion(player_);  // no camera keeps turning
    endpoint_.leave_player(player_, *this);
    endpoint_.options().notifier(LINK_DISCONNECTED, nullptr);
  }

  WebEndpoint& endpoint_;
  websocket::stream<Stream> ws_;
  net::steady_timer idle_timer_;
  http::request<http::empty_body> request_;
  beast::flat_buffer buffer_;
  uint8_t reply_[REPLY_FRAME_SIZE];
  unsigned short peer_port_ = 0;
  // The page as a sender of messages; what it started ends with it.
  const InputSource source_ = new_page_input_source();
  // Its key messages, whose taps are let go by a timer on this loop.
  net::steady_timer key_timer_{ws_.get_executor()};
  KeyPacer keys_{source_, [this](std::chrono::milliseconds delay, std::function<void()> due) {
                   key_timer_.expires_after(delay);
                   key_timer_.async_wait([self = this->shared_from_this(), due = std::move(due)](beast::error_code ec) {
                     if (!ec && self->open_) due();
                   });
                 }};
  std::unique_ptr<LiveStreamer> own_live_;  // a further player's; before live_, so it outlives it
  LivePage live_;
  PagePointer pointer_;
  net::steady_timer pointer_timer_{ws_.get_executor()};
  bool pointer_timer_armed_ = false;
  PadHold pad_hold_;
  net::steady_timer pad_timer_{ws_.get_executor()};
  bool pad_timer_armed_ = false;
  bool motion_invalid_logged_ = false;
  LiveDelivery live_delivery_;  // made once: holds this page weakly
  LiveMessage frame_;           // a Live frame waiting for the socket
  std::deque<std::string> texts_;  // text messages waiting for the socket
  std::string news_;               // the one being written
  int player_ = 1;                 // the pad this page drives
  bool reply_waiting_ = false;
  char pong_[PAGE_PONG_MAX];
  uint32_t pong_number_ = 0;
  bool pong_waiting_ = false;
  bool writing_ = false;
  bool open_ = false;
  PageKeepAlive keep_alive_;
};

}  // namespace

void open_page_session(WebEndpoint& endpoint, beast::tcp_stream stream, http::request<http::empty_body> request) {
  auto page = std::make_shared<PageSession<beast::tcp_stream>>(endpoint, std::move(stream), std::move(request));
  endpoint.track(page);
  page->run();
}

#if TAVIX_WEB_TLS
void open_page_session(WebEndpoint& endpoint, beast::ssl_stream<beast::tcp_stream> stream,
                       http::request<http::empty_body> request) {
  using Stream = beast::ssl_stream<beast::tcp_stream>;
  auto page = std::make_shared<PageSession<Stream>>(endpoint, std::move(stream), std::move(request));
  endpoint.track(page);
  page->run();
}
#endif
