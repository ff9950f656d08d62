// The browser controller's endpoint from the inside: what the endpoint
// (web_endpoint.cpp), its page sessions (page_session.cpp) and its HTTP
// sessions (http_session.cpp) share. Private to this folder; callers use
// web_endpoint.h.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "closable.h"
#include "live_view.h"
#include "pad_forwarding.h"
#include "player_places.h"
#include "web_endpoint.h"
#include "web_token.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class WebEndpoint {
 public:
  explicit WebEndpoint(const WebEndpointOptions& options);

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
  // Gives a new page its player number: the one its id left a moment ago or
  // still holds on another connection (that page hands it over, its pad
  // stays open), else 1 while pad 1 has no page, else the first free one of
  // 2..4 (its pad opened) when the library makes further pads. 0 when it
  // does not (one page at a time) or the pad cannot be made, -1 when all
  // four are taken. A place kept for another id is not free.
  int seat_player(const std::shared_ptr<Closable>& page);
  // The page on `player`'s place has ended. A page with an id has its place
  // kept for playerKeepMs, its pad (2..4) at rest but still open; any other
  // page's place is freed and its pad 2..4 closed. A page that handed its
  // place over leaves it as it is.
  void leave_player(int player, const Closable& page);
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
  // Waits for the first kept place's time to run out; its pad is closed then.
  void arm_keep_timer();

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
  PlayerPlaces players_;  // the page of each pad, or the id it is kept for
  net::steady_timer keep_timer_{io_};
  bool stopping_ = false;  // no place is kept from now on
  // After io_: its worker has ended before the loop's queue is destroyed.
  LiveStreamer live_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

// The peer's address as text ("?" when it has none), and its port.
std::string peer_text(const tcp::socket& socket, unsigned short& port);

// Serves one browser connection: the page and its files, refusals, and the
// handover of /ws to a page session (http_session.cpp).
void open_http_session(WebEndpoint& endpoint, tcp::socket socket);
// Runs the page of an accepted WebSocket upgrade (page_session.cpp).
void open_page_session(WebEndpoint& endpoint, tcp::socket socket, http::request<http::empty_body> request);
