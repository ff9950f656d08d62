#include "web_endpoint.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "dispatcher.h"
#include "lan_address.h"
#include "link_state.h"
#include "log_printf.h"
#include "page_key.h"
#include "service.h"
#include "web_endpoint_internal.h"

namespace {

// Connections served at once; more are closed on arrival, so a flood on the
// LAN cannot exhaust the process.
constexpr size_t kMaxConnections = 32;
// Connections from one address to one port: a single host cannot take every
// slot and lock the page out (a browser opens about six per host and port;
// one that opens the secure page from the plain one holds both pools a while).
constexpr size_t kMaxConnectionsPerAddress = 8;

int32_t notify_program(int32_t code, const char* text) { return notify_link_state(code, text); }

}  // namespace

WebEndpoint::WebEndpoint(const WebEndpointOptions& options)
    : options_(options), live_(options.liveGrabber) {
  if (!options_.dispatcher) options_.dispatcher = dispatch_message_body;
  if (!options_.notifier) options_.notifier = notify_program;
  if (!options_.access) options_.access = &service_context().access;
}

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

size_t WebEndpoint::live_connections() {
  connections_.remove_if([](const std::weak_ptr<Closable>& c) { return c.expired(); });
  size_t count = 0;
  for (auto& weak : connections_)
    if (auto connection = weak.lock(); connection && !connection->is_player()) ++count;
  return count;
}

int WebEndpoint::seat_player(const std::shared_ptr<Closable>& page) {
  const PlayerPlaces::Claim claim = players_.claim(page->page_id(), further_pads_offered());
  const int player = claim.player;
  if (player <= 0) return player;
  if (player > 1 && !claim.returning && !open_player_pad(player)) return 0;  // no pad for it after all
  // Seated before the older page goes, so that its leaving finds the place
  // taken and leaves it and its pad alone.
  players_.seat(player, page);
  if (claim.replaced) {
    claim.replaced->hand_over();
    // The newcomer starts from rest, as on a pad of its own; pad 1 rested
    // with the older page's input source, unless a phone drives it.
    if (player > 1) rest_player_pad(player);
  }
  if (claim.returning) arm_keep_timer();  // its keeping has ended
  return player;
}

void WebEndpoint::leave_player(int player, const Closable& page) {
  if (!players_.holds(player, &page)) return;  // handed over: the place and its pad are the newcomer's
  if (page.page_id().empty() || page.said_goodbye() || stopping_) {
    players_.free(player);
    if (player > 1) close_player_pad(player);  // its buttons let go, then the pad removed
    return;
  }
  players_.keep(player, page.page_id(),
                std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.playerKeepMs));
  // Nothing held while it waits; a game keeps seeing the pad. Pad 1 rested
  // with the page's input source, unless a phone drives it.
  if (player > 1) rest_player_pad(player);
  arm_keep_timer();
}

void WebEndpoint::arm_keep_timer() {
  const auto next = players_.next_expiry();
  if (!next) {
    keep_timer_.cancel();
    return;
  }
  keep_timer_.expires_at(*next);
  keep_timer_.async_wait([this](beast::error_code ec) {
    if (ec) return;
    // Pad 1 is made at start and stays; a further pad goes with its place.
    for (int player : players_.expire(std::chrono::steady_clock::now()))
      if (player > 1) close_player_pad(player);
    arm_keep_timer();
  });
}

void WebEndpoint::post_rumble(int pad, int strong, int weak, int ms) {
  if (pad < 1 || pad > MAX_PLAYER_PADS) return;
  try {
    std::string text = "rumble " + std::to_string(strong) + " " + std::to_string(weak) + " " + std::to_string(ms);
    net::post(io_, [this, pad, text = std::move(text)]() mutable {
      if (auto page = players_.page(pad)) page->tell(std::move(text));
    });
  } catch (...) {
    // Out of memory: this rumble is not felt.
  }
}

size_t WebEndpoint::connections_from(const std::string& address, bool secure) {
  size_t count = 0;
  for (auto& weak : connections_)
    if (auto connection = weak.lock();
        connection && connection->peer() == address && connection->secure() == secure && !connection->is_player())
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
    if (!address_.secureLoggable.empty()) address_.securePage = address_.secureLoggable + "?t=" + key;
    now = address_;
  }
  LogPrintf("网页控制器已换用新的访问密钥, 旧地址不再有效\n");
  // Every page playing came in with the old key.
  for (int player = 1; player <= MAX_PLAYER_PADS; ++player)
    if (auto page = players_.page(player)) page->close_now();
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

uint16_t WebEndpoint::bind_door(WebDoor& door, const net::ip::address_v4& address, uint16_t first, int count) {
  if (first == 0) count = 1;
  for (int i = 0; i < count; ++i) {
    const auto port = static_cast<uint16_t>(first == 0 ? 0 : first + i);
    beast::error_code ec;
    door.acceptor.open(tcp::v4(), ec);
    if (ec) break;
#ifdef _WIN32
    // Without exclusive use another program could bind the same port on top of ours.
    BOOL exclusive = TRUE;
    ::setsockopt(door.acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#else
    door.acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
    door.acceptor.bind(tcp::endpoint(address, port), ec);
    if (!ec) door.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) {
      const uint16_t bound = door.acceptor.local_endpoint(ec).port();
      if (!ec) return bound;
    }
    door.acceptor.close(ec);
  }
  return 0;
}

bool WebEndpoint::listen() {
  address_.token = starting_key(options_);
  if (address_.token.empty()) {
    LogPrintf("网页控制器启动失败: 无法生成访问令牌\n");
    return false;
  }
  beast::error_code address_error;
  bind_to_ = options_.bindAddress.empty() ? net::ip::address_v4::any()
                                          : net::ip::make_address_v4(options_.bindAddress, address_error);
  if (address_error) {
    LogPrintf("网页控制器启动失败: 无效的监听地址 %s\n", options_.bindAddress.c_str());
    return false;
  }
  const uint16_t port = bind_door(plain_, bind_to_, options_.firstPort, options_.portCount);
  if (port == 0) {
    if (options_.firstPort == 0)
      LogPrintf("网页控制器启动失败: 无法监听端口\n");
    else
      LogPrintf("网页控制器启动失败: 端口%d-%d均被占用\n", options_.firstPort,
                options_.firstPort + options_.portCount - 1);
    return false;
  }
  plain_.open = [this](tcp::socket socket) { open_http_session(*this, std::move(socket)); };
  address_.port = port;
  address_.host = lan_ipv4_address();
  address_.loggable = "http://" + address_.host + ":" + std::to_string(address_.port) + "/";
  address_.page = page_address(address_);
  LogPrintf("开启服务:HTTP(%d) 网页控制器 %s\n", address_.port, address_.loggable.c_str());
  listen_secure();
  return true;
}

bool WebEndpoint::listen_secure() {
  if (options_.certificateFile.empty()) return false;
  // The certificate names the addresses the page is offered on.
  std::vector<std::string> addresses{address_.host};
  if (address_.host != "127.0.0.1") addresses.push_back("127.0.0.1");
  std::string fingerprint;
  SocketOpener open = open_secure_door(*this, options_.certificateFile, addresses, &fingerprint);
  if (!open) return false;
  const uint16_t port = bind_door(secure_, bind_to_, options_.secureFirstPort, options_.portCount);
  if (port == 0) {
    if (options_.secureFirstPort == 0)
      LogPrintf("安全网页控制器未启动: 无法监听端口\n");
    else
      LogPrintf("安全网页控制器未启动: 端口%d-%d均被占用\n", options_.secureFirstPort,
                options_.secureFirstPort + options_.portCount - 1);
    return false;
  }
  secure_.open = std::move(open);
  address_.securePort = port;
  address_.secureLoggable = "https://" + address_.host + ":" + std::to_string(port) + "/";
  address_.securePage = address_.secureLoggable + "?t=" + address_.token;
  address_.fingerprint = fingerprint;
  LogPrintf("开启服务:HTTPS(%d) 安全网页控制器 %s 证书指纹(SHA-256) %s\n", port, address_.secureLoggable.c_str(),
            fingerprint.c_str());
  return true;
}

bool WebEndpoint::admits(const std::string& peer, const WebDoor& door) {
  return options_.access->admits(AccessDoor::web, peer.c_str()) && live_connections() < kMaxConnections &&
         connections_from(peer, &door == &secure_) < kMaxConnectionsPerAddress;
}

void WebEndpoint::accept_next(WebDoor& door) {
  door.acceptor.async_accept([this, &door](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !door.acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, or a peer that reset first: try again after a
      // pause instead of spinning while the cause lasts; one line a minute.
      const auto now = std::chrono::steady_clock::now();
      if (!door.failureSeen || now - door.failureLogged >= std::chrono::minutes(1)) {
        door.failureSeen = true;
        door.failureLogged = now;
        LogPrintf("网页控制器接受连接失败(错误%d), 稍后重试\n", ec.value());
      }
      door.retry.expires_after(std::chrono::milliseconds(options_.acceptRetryMs));
      door.retry.async_wait([this, &door](beast::error_code e) {
        if (!e) accept_next(door);
      });
      return;
    }
    unsigned short port = 0;
    const std::string peer = peer_text(socket, port);
    if (!admits(peer, door)) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      socket.set_option(tcp::no_delay(true), ec);
      door.open(std::move(socket));
    }
    accept_next(door);
  });
}

bool WebEndpoint::start_thread() {
  accept_next(plain_);
  if (secure_.acceptor.is_open()) accept_next(secure_);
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
    for (WebDoor* door : {&plain_, &secure_}) {
      door->acceptor.close(ignored);
      door->retry.cancel();
    }
    key_check_.cancel();
    // Nobody can come back to a kept place once the endpoint is gone: its
    // pad is closed now, as an open page's is when its connection closes
    // below, rather than left to the library's exit, which may be much
    // later (the window's stop and start) and meanwhile shows games a pad
    // of no player.
    stopping_ = true;
    keep_timer_.cancel();
    for (int player : players_.drop_kept())
      if (player > 1) close_player_pad(player);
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

