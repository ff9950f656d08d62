// The browser controller's endpoint from the inside: what the endpoint
// (web_endpoint.cpp), its page sessions (page_session.cpp) and its HTTP
// sessions (http_session.cpp) share. Private to this folder; callers use
// web_endpoint.h.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#if TAVIX_WEB_TLS
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#endif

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

// What a door does with each connection it admits.
using SocketOpener = std::function<void(tcp::socket)>;

// A listening socket of the endpoint: the plain page's, or the secure one's.
struct WebDoor {
  explicit WebDoor(net::io_context& io) : acceptor(io), retry(io) {}
  tcp::acceptor acceptor;
  net::steady_timer retry;  // after a failed accept
  std::chrono::steady_clock::time_point failureLogged{};
  bool failureSeen = false;
  SocketOpener open;
};

class WebEndpoint {
 public:
  explicit WebEndpoint(const WebEndpointOptions& options);

  bool listen();
  // The secure page's door, beside the plain one; false when it could not
  // be opened (logged), and the plain page goes on alone.
  bool listen_secure();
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
  // Connections now open from `address` to the plain port, or the secure one.
  size_t connections_from(const std::string& address, bool secure);
  // Whether a new connection from `peer` to `door` is served: the access
  // rule, and room under the caps on connections.
  bool admits(const std::string& peer, const WebDoor& door);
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
  // Binds `door` to the first free port of `count` from `first` (0: any);
  // the port, or 0 when none was free.
  uint16_t bind_door(WebDoor& door, const net::ip::address_v4& address, uint16_t first, int count);
  void accept_next(WebDoor& door);
  void watch_key();
  size_t live_connections();
  // Waits for the first kept place's time to run out; its pad is closed then.
  void arm_keep_timer();

  WebEndpointOptions options_;
  // Written on the endpoint's thread only, under the lock; read there freely.
  WebEndpointAddress address_;
  mutable std::mutex address_lock_;
  net::io_context io_{1};
  net::ip::address_v4 bind_to_;
  WebDoor plain_{io_};
  WebDoor secure_{io_};
  net::steady_timer key_check_{io_};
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
void open_page_session(WebEndpoint& endpoint, beast::tcp_stream stream, http::request<http::empty_body> request);

// The secure page's door: loads (or makes) the certificate kept in
// `certificateFile` for `addresses`, logs what it did, and returns what
// serves a connection over TLS, with the certificate's fingerprint; null
// when there is no certificate, or the build has no TLS (secure_door*.cpp).
#if TAVIX_WEB_TLS
// The same over TLS: the handshake first, within the request's time.
void open_secure_http_session(WebEndpoint& endpoint, tcp::socket socket, net::ssl::context& tls);
void open_page_session(WebEndpoint& endpoint, beast::ssl_stream<beast::tcp_stream> stream,
                       http::request<http::empty_body> request);
#endif

SocketOpener open_secure_door(WebEndpoint& endpoint, const std::filesystem::path& certificateFile,
                              const std::vector<std::string>& addresses, std::string* fingerprint);
