#include "web_endpoint.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "dispatcher.h"
#include "input_source.h"
#include "key_pacer.h"
#include "lan_address.h"
#include "link_state.h"
#include "live_view.h"
#include "log_printf.h"
#include "page_keep_alive.h"
#include "page_key.h"
#include "page_name.h"
#include "page_news.h"
#include "pad_forwarding.h"
#include "page_ping.h"
#include "service.h"
#include "web_assets.h"
#include "web_frames.h"
#include "web_token.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A request line and headers beyond this are no browser's; refuse them early.
constexpr unsigned kHeaderLimit = 8 * 1024;
// Frames are at most 1056 bytes: room for the length checks to see a longer
// message and report it, without holding more than this per page.
constexpr size_t kMessageLimit = 64 * 1024;
// Connections served at once; more are closed on arrival, so a flood on the
// LAN cannot exhaust the process.
constexpr size_t kMaxConnections = 32;
// Connections from one address: a single host cannot take every slot and
// lock the page out (a browser opens about six per host).
constexpr size_t kMaxConnectionsPerAddress = 8;
// The close code that tells a page another phone holds the PC (where the PC
// has one pad for pages: Windows, or a library without further pads).
constexpr unsigned short kBusyCloseCode = 4409;
// The close code that tells a page all four players' places are taken.
constexpr unsigned short kPlayersFullCloseCode = 4410;

int32_t notify_program(int32_t code, const char* text) { return notify_link_state(code, text); }

// The page a refused address gets, in words a user knows, Chinese first. It is
// UTF-8, written out as bytes: this file's literals are GBK.
const char kRefusedPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>TavixServer</title>"
    "<style>body{margin:0;padding:24px;background:#15181d;color:#e8ecf1;"
    "font:17px/1.5 system-ui,sans-serif}h1{font-size:22px}p{max-width:36em}</style></head><body>"
    "<h1 lang=\"zh\">"
    "\xe8\xbf\x99\xe4\xb8\xaa\xe7\xbd\x91\xe9\xa1\xb5\xe5\x9c\xb0\xe5\x9d\x80\xe5\xb7\xb2\xe5\xa4\xb1\xe6\x95\x88"
    "</h1><p lang=\"zh\">"
    "\xe7\x94\xb5\xe8\x84\x91\xe4\xb8\x8a\xe7\x9a\x84\x20\x54\x61\x76\x69\x78\x53\x65\x72\x76\x65\x72\x20\xe5\x8f\xaf\xe8\x83\xbd\xe6\x8d\xa2\xe4\xba\x86\xe6\x96\xb0\xe7\x9a\x84\xe8\xae\xbf\xe9\x97\xae\xe5\xaf\x86\xe9\x92\xa5\xef\xbc\x8c\xe6\x88\x96\xe8\x80\x85\xe8\xbf\x99\xe4\xb8\xaa\xe5\x9c\xb0\xe5\x9d\x80\xe4\xb8\x8d\xe5\xae\x8c\xe6\x95\xb4\xe3\x80\x82"
    "\xe8\xaf\xb7\xe5\x9c\xa8\xe7\x94\xb5\xe8\x84\x91\xe4\xb8\x8a\xe7\x9a\x84\x20\x54\x61\x76\x69\x78\x53\x65\x72\x76\x65\x72\x20\xe7\xaa\x97\xe5\x8f\xa3\xef\xbc\x88\xe6\x88\x96\x20\x74\x61\x76\x69\x78\x2d\x73\x65\x72\x76\x65\x72\x20\xe7\x9a\x84\xe8\xbe\x93\xe5\x87\xba\xef\xbc\x89\xe9\x87\x8c\xe6\x89\xab\xe6\x8f\x8f\xe6\x96\xb0\xe7\x9a\x84\xe4\xba\x8c\xe7\xbb\xb4\xe7\xa0\x81\xef\xbc\x8c\xe6\x88\x96\xe6\x89\x93\xe5\xbc\x80\xe9\x82\xa3\xe9\x87\x8c\xe6\x98\xbe\xe7\xa4\xba\xe7\x9a\x84\xe5\xae\x8c\xe6\x95\xb4\xe5\x9c\xb0\xe5\x9d\x80\xe3\x80\x82"
    "</p><h1 lang=\"en\">This page address no longer works</h1>"
    "<p lang=\"en\">The TavixServer program on the PC may have a new key, or this address is not complete. "
    "Scan the new QR code in the TavixServer window on the PC (or printed by tavix-server), or open the full "
    "address shown there.</p></body></html>";

// Connections the endpoint can close when it stops.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void close_now() = 0;
  // The peer's address, for the per-address cap.
  const std::string& peer() const { return peer_; }
  // A text message for a page (its player number, its pad's rumble);
  // nothing for other connections.
  virtual void tell(std::string text) { (void)text; }
  // A page admitted as a player. The players (at most four) do not count
  // towards the connection caps: a browser's tabs share one pool of about six
  // connections to a host, beside which each tab's page holds its WebSocket.
  virtual bool is_player() const { return false; }

 protected:
  std::string peer_;
};

}  // namespace

class WebEndpoint {
 public:
  explicit WebEndpoint(const WebEndpointOptions& options)
      : options_(options), acceptor_(io_), live_(options.liveGrabber) {
    if (!options_.dispatcher) options_.dispatcher = dispatch_message_body;
    if (!options_.notifier) options_.notifier = notify_program;
    if (!options_.access) options_.access = &service_context().access;
  }

  bool listen();
  bool start_thread();
  // True when the thread has ended and the endpoint may be freed.
  bool stop();

  // A copy: the key (and with it the page address) may change meanwhile.
  WebEndpointAddress address() const {
    std::lock_guard<std::mutex> lock(address_lock_);
    return address_;
  }
  const WebEndpointOptions& options() const { return options_; }

  // Everything below runs on the endpoint's thread only.
  void track(const std::shared_ptr<Closable>& connection) { connections_.push_back(connection); }
  // Connections now open from `address`.
  size_t connections_from(const std::string& address);
  // The player number a new page gets: 1 while pad 1 has no page, else the
  // first free one of 2..4 when the library makes further pads; 0 when it
  // does not (one page at a time), -1 when all four are taken.
  int free_player() const;
  void set_player(int player, const std::shared_ptr<Closable>& page) { players_[player - 1] = page; }
  // Hands a rumble to the page of pad `pad`; any thread.
  void post_rumble(int pad, int strong, int weak, int ms);
  LiveStreamer& live() { return live_; }
  const LiveStreamer& live() const { return live_; }
  bool token_matches(std::string_view target) {
    // A new key made meanwhile (tavix-server --new-key, the window's button)
    // holds from this request on, not from the next check.
    refresh_key();
    return web_token_matches(address_.token, query_value(target, "t"));
  }
  // Takes the key file's key when it differs from the one in use: the old
  // key stops working, the page on it is let go, the front end hears the new
  // address.
  void refresh_key();
  // The same from another thread.
  void post_refresh_key() {
    net::post(io_, [this] { refresh_key(); });
  }

 private:
  void accept_next();
  void watch_key();
  size_t live_connections();

  WebEndpointOptions options_;
  // Written on the endpoint's thread only, under the lock; read there freely.
  WebEndpointAddress address_;
  mutable std::mutex address_lock_;
  net::io_context io_{1};
  tcp::acceptor acceptor_;
  net::steady_timer accept_retry_{io_};
  net::steady_timer key_check_{io_};
  std::chrono::steady_clock::time_point accept_failure_logged_{};
  bool accept_failure_seen_ = false;
  std::list<std::weak_ptr<Closable>> connections_;
  std::array<std::weak_ptr<Closable>, MAX_PLAYER_PADS> players_;  // the page of each pad
  // After io_: its worker has ended before the loop's queue is destroyed.
  LiveStreamer live_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

namespace {

std::string peer_text(const tcp::socket& socket, unsigned short& port) {
  beast::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  port = ec ? 0 : peer.port();
  if (ec) return "?";
  try {
    return peer.address().to_string();
  } catch (...) {
    return "?";
  }
}

template <class Body>
void common_headers(http::response<Body>& response) {
  response.set(http::field::server, "TavixServer");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  // The page address holds the token: never pass it on as a referrer.
  response.set("Referrer-Policy", "no-referrer");
  response.set("X-Frame-Options", "DENY");
}

// The one open page: frames in, replies out, one at a time.
class PageSession : public Closable, public std::enable_shared_from_this<PageSession> {
 public:
  PageSession(WebEndpoint& endpoint, tcp::socket socket, http::request<http::empty_body> request)
      : endpoint_(endpoint),
        ws_(std::move(socket)),
        idle_timer_(ws_.get_executor()),
        request_(std::move(request)),
        live_(&endpoint.live()) {
    peer_ = peer_text(beast::get_lowest_layer(ws_).socket(), peer_port_);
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
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  void close_now() override {
    beast::error_code ignored;
    idle_timer_.cancel();
    pointer_timer_.cancel();
    key_timer_.cancel();
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void arm_idle_timer() {
    idle_timer_.expires_after(std::chrono::milliseconds(endpoint_.options().pageIdleMs));
    idle_timer_.async_wait([self = shared_from_this()](beast::error_code ec) { self->on_idle_tick(ec); });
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
        ws_.async_ping({}, [self = shared_from_this()](beast::error_code e) {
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
    pointer_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->pointer_timer_armed_ = false;
      if (ec || !self->open_ || !self->pointer_.holding()) return;
      const std::chrono::milliseconds limit(self->endpoint_.options().pointerHoldMs);
      const auto now = std::chrono::steady_clock::now();
      if (!self->pointer_.release_if_silent(now, limit))
        self->arm_pointer_timer(self->pointer_.last_heard() + limit - now);
    });
  }

  void on_accept(beast::error_code ec) {
    if (ec) return;
    int player = endpoint_.free_player();
    if (player > 1 && !open_player_pad(player)) player = 0;  // no pad for it after all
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
    endpoint_.set_player(player, shared_from_this());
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
    arm_idle_timer();
    read_next();
  }

  void refuse(unsigned short code, const char* reason) {
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                    [self = shared_from_this()](beast::error_code) {});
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
    buffer_.clear();
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big) LogPrintf("ns msg length error");
      finish();
      return;
    }
    keep_alive_.heard();
    if (!ws_.got_binary()) {
      const auto text = buffer_.cdata();
      if (!live_delivery_) live_delivery_ = live_delivery();
      const std::string_view words(static_cast<const char*>(text.data()), text.size());
      if (on_ping_text(words) || live_.on_text(words, live_delivery_) || on_pointer_text(words)) {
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
      KeyPacerScope pacing(keys_);  // a tap's release must not hold up the other pages
      outcome = handle_web_frame(static_cast<const uint8_t*>(data.data()), data.size(),
                                 endpoint_.options().dispatcher, reply_);
    }
    if (outcome != WebFrameOutcome::Reply) {
      read_next();
      return;
    }
    reply_waiting_ = true;
    write_next();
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
    ws_.async_write(bytes, [self = shared_from_this()](beast::error_code ec, size_t) {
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
      ws_.async_write(net::buffer(reply_), [self = shared_from_this()](beast::error_code ec, size_t) {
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
    ws_.async_write(net::buffer(*frame), [self = shared_from_this(), frame](beast::error_code ec, size_t) mutable {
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
    return [weak = weak_from_this(), executor = ws_.get_executor()](LiveMessage frame) {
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
    open_ = false;
    live_.closed();
    frame_.reset();
    texts_.clear();
    endpoint_.set_player(player_, nullptr);
    key_timer_.cancel();
    keys_.flush();              // what it typed goes out, and its last tap comes up
    end_input_source(source_);  // a key held on the page stops repeating
    if (player_ > 1) close_player_pad(player_);  // its buttons let go, then the pad removed
    pointer_.release_all();     // a drag never outlives its page
    endpoint_.options().notifier(LINK_DISCONNECTED, nullptr);
    close_now();
  }

  WebEndpoint& endpoint_;
  websocket::stream<beast::tcp_stream> ws_;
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
                   key_timer_.async_wait([self = shared_from_this(), due = std::move(due)](beast::error_code ec) {
                     if (!ec && self->open_) due();
                   });
                 }};
  std::unique_ptr<LiveStreamer> own_live_;  // a further player's; before live_, so it outlives it
  LivePage live_;
  PagePointer pointer_;
  net::steady_timer pointer_timer_{ws_.get_executor()};
  bool pointer_timer_armed_ = false;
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

// One browser connection before (or instead of) a WebSocket: serves the page
// and its files, refuses what lacks the token, hands /ws to a PageSession.
class HttpSession : public Closable, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(WebEndpoint& endpoint, tcp::socket socket)
      : endpoint_(endpoint),
        stream_(std::move(socket)),
        deadline_(std::chrono::steady_clock::now() + request_time()) {
    peer_ = peer_text(stream_.socket(), peer_port_);
  }

  void run() { read_next(); }

  void close_now() override {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  std::chrono::milliseconds request_time() const {
    return std::chrono::milliseconds(endpoint_.options().requestTimeoutMs);
  }

  // Only a request that carries the token earns the connection more time;
  // without one it is closed a request time after it was opened, however
  // many keep-alive requests for static files it makes meanwhile.
  void read_next() {
    if (token_seen_) deadline_ = std::chrono::steady_clock::now() + request_time();
    token_seen_ = false;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(0);
    stream_.expires_at(deadline_);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      close_now();
      return;
    }
    http::request<http::empty_body> request = parser_->release();
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target_path(target);

    if (path == "/ws") {
      if (!endpoint_.token_matches(target)) {
        refuse(request);
        return;
      }
      token_seen_ = true;
      if (websocket::is_upgrade(request)) {
        stream_.expires_never();
        auto page = std::make_shared<PageSession>(endpoint_, stream_.release_socket(), std::move(request));
        endpoint_.track(page);
        page->run();
        return;
      }
      send_text(request, http::status::bad_request, "text/plain; charset=utf-8", "WebSocket only\n");
      return;
    }
    if (request.method() != http::verb::get) {
      send_text(request, http::status::method_not_allowed, "text/plain; charset=utf-8", "GET only\n");
      return;
    }
    if (path == "/" || path == "/index.html") {
      if (!endpoint_.token_matches(target)) {
        refuse(request);
        return;
      }
      token_seen_ = true;
      send_asset(request, find_web_asset("index.html"));
      return;
    }
    const WebAsset* asset = path.size() > 1 ? find_web_asset(path.substr(1)) : nullptr;
    send_asset(request, asset);
  }

  void refuse(const http::request<http::empty_body>& request) {
    LogPrintf("网页访问被拒绝(%s:%d): 地址缺少正确的令牌\n", peer_.c_str(), peer_port_);
    send_text(request, http::status::forbidden, "text/html; charset=utf-8", kRefusedPage);
  }

  void send_asset(const http::request<http::empty_body>& request, const WebAsset* asset) {
    if (!asset) {
      send_text(request, http::status::not_found, "text/plain; charset=utf-8", "Not found\n");
      return;
    }
    auto response = std::make_shared<http::response<http::span_body<const char>>>(
        http::status::ok, request.version(),
        http::span_body<const char>::value_type(reinterpret_cast<const char*>(asset->data), asset->size));
    common_headers(*response);
    response->set(http::field::content_type, beast::string_view(asset->contentType.data(), asset->contentType.size()));
    if (asset->name == "index.html")
      response->set("Content-Security-Policy",
                    "default-src 'self'; img-src 'self' blob: data:; connect-src 'self' ws: wss:; "
                    "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
    finish_and_send(request, response);
  }

  void send_text(const http::request<http::empty_body>& request, http::status status, const char* type,
                 const char* text) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
    common_headers(*response);
    response->set(http::field::content_type, type);
    response->body() = text;
    finish_and_send(request, response);
  }

  template <class Response>
  void finish_and_send(const http::request<http::empty_body>& request, const std::shared_ptr<Response>& response) {
    response->keep_alive(request.keep_alive());
    response->prepare_payload();
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, size_t) {
      if (ec || !response->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->close_now();
        return;
      }
      self->read_next();
    });
  }

  WebEndpoint& endpoint_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit};
  std::optional<http::request_parser<http::empty_body>> parser_;
  unsigned short peer_port_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  bool token_seen_ = false;
};

}  // namespace

size_t WebEndpoint::live_connections() {
  connections_.remove_if([](const std::weak_ptr<Closable>& c) { return c.expired(); });
  size_t count = 0;
  for (auto& weak : connections_)
    if (auto connection = weak.lock(); connection && !connection->is_player()) ++count;
  return count;
}

int WebEndpoint::free_player() const {
  if (players_[0].expired()) return 1;
  if (!further_pads_offered()) return 0;
  for (int player = 2; player <= MAX_PLAYER_PADS; ++player)
    if (players_[player - 1].expired()) return player;
  return -1;
}

void WebEndpoint::post_rumble(int pad, int strong, int weak, int ms) {
  if (pad < 1 || pad > MAX_PLAYER_PADS) return;
  try {
    std::string text = "rumble " + std::to_string(strong) + " " + std::to_string(weak) + " " + std::to_string(ms);
    net::post(io_, [this, pad, text = std::move(text)]() mutable {
      if (auto page = players_[pad - 1].lock()) page->tell(std::move(text));
    });
  } catch (...) {
    // Out of memory: this rumble is not felt.
  }
}

size_t WebEndpoint::connections_from(const std::string& address) {
  size_t count = 0;
  for (auto& weak : connections_)
    if (auto connection = weak.lock(); connection && connection->peer() == address && !connection->is_player())
      ++count;
  return count;
}

namespace {

// The key at start: the one given (tests), the key file's, else one for this run.
std::string starting_key(const WebEndpointOptions& options) {
  if (!options.token.empty()) return options.token;
  if (options.keyFile.empty()) return make_web_token();
  PageKeySource source;
  std::string key = load_or_create_page_key(options.keyFile, &source);
  // A folder name the narrow text cannot hold (a user name in another
  // script on Windows) must not cost the endpoint.
  std::string file = "(config folder)";
  try {
    file = options.keyFile.string();
  } catch (...) {
  }
  switch (source) {
    case PageKeySource::read:
      break;
    case PageKeySource::created:
      LogPrintf("已生成网页控制器的访问密钥, 保存在 %s\n", file.c_str());
      break;
    case PageKeySource::replaced_damaged:
      LogPrintf("网页控制器的密钥文件 %s 已损坏, 已生成新的访问密钥\n", file.c_str());
      break;
    case PageKeySource::failed:
      LogPrintf("无法保存网页控制器的访问密钥(%s), 本次使用临时密钥: 下次启动时地址会改变\n", file.c_str());
      key = make_web_token();
      break;
  }
  return key;
}

std::string page_address(const WebEndpointAddress& address) { return address.loggable + "?t=" + address.token; }

}  // namespace

void WebEndpoint::refresh_key() {
  if (!options_.token.empty() || options_.keyFile.empty()) return;
  // A missing or damaged file leaves the key as it is: only a well-formed
  // new key replaces it.
  const std::string key = read_page_key(options_.keyFile);
  if (key.empty() || key == address_.token) return;
  WebEndpointAddress now;
  {
    std::lock_guard<std::mutex> lock(address_lock_);
    address_.token = key;
    if (!address_.loggable.empty()) address_.page = page_address(address_);
    now = address_;
  }
  LogPrintf("网页控制器已换用新的访问密钥, 旧地址不再有效\n");
  // Every page playing came in with the old key.
  for (auto& player : players_)
    if (auto page = player.lock()) page->close_now();
  if (options_.onKeyChange) options_.onKeyChange(now);
}

void WebEndpoint::watch_key() {
  if (!options_.token.empty() || options_.keyFile.empty()) return;
  key_check_.expires_after(std::chrono::milliseconds(options_.keyCheckMs));
  key_check_.async_wait([this](beast::error_code ec) {
    if (ec) return;
    refresh_key();
    watch_key();
  });
}

bool WebEndpoint::listen() {
  address_.token = starting_key(options_);
  if (address_.token.empty()) {
    LogPrintf("网页控制器启动失败: 无法生成访问令牌\n");
    return false;
  }
  beast::error_code address_error;
  const net::ip::address_v4 bind_to = options_.bindAddress.empty()
                                          ? net::ip::address_v4::any()
                                          : net::ip::make_address_v4(options_.bindAddress, address_error);
  if (address_error) {
    LogPrintf("网页控制器启动失败: 无效的监听地址 %s\n", options_.bindAddress.c_str());
    return false;
  }
  const int count = options_.firstPort == 0 ? 1 : options_.portCount;
  for (int i = 0; i < count; ++i) {
    const auto port = static_cast<uint16_t>(options_.firstPort == 0 ? 0 : options_.firstPort + i);
    beast::error_code ec;
    acceptor_.open(tcp::v4(), ec);
    if (ec) break;
#ifdef _WIN32
    // Without exclusive use another program could bind the same port on top of ours.
    BOOL exclusive = TRUE;
    ::setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
#else
    acceptor_.set_option(net::socket_base::reuse_address(true), ec);
#endif
    acceptor_.bind(tcp::endpoint(bind_to, port), ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) {
      address_.port = acceptor_.local_endpoint(ec).port();
      address_.host = lan_ipv4_address();
      const std::string base = "http://" + address_.host + ":" + std::to_string(address_.port) + "/";
      address_.loggable = base;
      address_.page = page_address(address_);
      LogPrintf("开启服务:HTTP(%d) 网页控制器 %s\n", address_.port, address_.loggable.c_str());
      return true;
    }
    acceptor_.close(ec);
  }
  if (options_.firstPort == 0)
    LogPrintf("网页控制器启动失败: 无法监听端口\n");
  else
    LogPrintf("网页控制器启动失败: 端口%d-%d均被占用\n", options_.firstPort, options_.firstPort + count - 1);
  return false;
}

void WebEndpoint::accept_next() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors, or a peer that reset first: try again after a
      // pause instead of spinning while the cause lasts; one line a minute.
      const auto now = std::chrono::steady_clock::now();
      if (!accept_failure_seen_ || now - accept_failure_logged_ >= std::chrono::minutes(1)) {
        accept_failure_seen_ = true;
        accept_failure_logged_ = now;
        LogPrintf("网页控制器接受连接失败(错误%d), 稍后重试\n", ec.value());
      }
      accept_retry_.expires_after(std::chrono::milliseconds(options_.acceptRetryMs));
      accept_retry_.async_wait([this](beast::error_code e) {
        if (!e) accept_next();
      });
      return;
    }
    unsigned short port = 0;
    const std::string peer = peer_text(socket, port);
    if (!options_.access->admits(AccessDoor::web, peer.c_str()) || live_connections() >= kMaxConnections ||
        connections_from(peer) >= kMaxConnectionsPerAddress) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      socket.set_option(tcp::no_delay(true), ec);
      auto session = std::make_shared<HttpSession>(*this, std::move(socket));
      track(session);
      session->run();
    }
    accept_next();
  });
}

bool WebEndpoint::start_thread() {
  accept_next();
  watch_key();
  try {
    thread_ = std::thread([this] {
      // A handler that throws (only allocation can) costs its own connection,
      // never the endpoint.
      for (;;) {
        try {
          io_.run();
          break;
        } catch (...) {
        }
      }
      finished_.store(true);
    });
  } catch (...) {
    LogPrintf("网页控制器启动失败: 无法创建线程\n");
    return false;
  }
  return true;
}

namespace {

// Waits up to `ms` for `done`. On Windows the waiting thread may be the
// window's: it takes in messages sent to it meanwhile, since the endpoint's
// thread reports log lines and the page's link state with SendMessage.
bool wait_until(const std::atomic<bool>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
#ifdef _WIN32
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

bool WebEndpoint::stop() {
  clear_rumble_listener(this);  // no rumble is posted into a loop that ends
  if (!thread_.joinable()) return true;
  net::post(io_, [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    accept_retry_.cancel();
    key_check_.cancel();
    for (auto& weak : connections_)
      if (auto connection = weak.lock()) connection->close_now();
  });
  // Closed sockets end their handlers at once and the loop runs out of work.
  // Should a dispatch be slow, give it a moment, then stop the loop outright.
  if (!wait_until(finished_, 2000)) {
    io_.stop();
    if (!wait_until(finished_, 1000)) {
      // Stuck inside a handler: the process is ending; leave the thread be
      // rather than hang the exit or free what it still uses.
      thread_.detach();
      return false;
    }
  }
  thread_.join();
  return true;
}

void WebEndpointStopper::operator()(WebEndpoint* endpoint) const {
  if (endpoint && endpoint->stop()) delete endpoint;
}

WebEndpointHandle start_web_endpoint(const WebEndpointOptions& options) {
  try {
    WebEndpointHandle endpoint(new WebEndpoint(options));
    if (!endpoint->listen() || !endpoint->start_thread()) return nullptr;
    set_rumble_listener(
        [](void* context, int pad, int strong, int weak, int ms) {
          static_cast<WebEndpoint*>(context)->post_rumble(pad, strong, weak, ms);
        },
        endpoint.get());
    return endpoint;
  } catch (...) {
    LogPrintf("网页控制器启动失败\n");
    return nullptr;
  }
}

WebEndpointAddress web_endpoint_address(const WebEndpoint& endpoint) { return endpoint.address(); }

void refresh_web_endpoint_key(WebEndpoint& endpoint) { endpoint.post_refresh_key(); }

LiveStats web_endpoint_live_stats(const WebEndpoint& endpoint) { return endpoint.live().stats(); }

void stop_web_endpoint(WebEndpointHandle& endpoint) { endpoint.reset(); }
