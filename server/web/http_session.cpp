// A browser's HTTP connection: the page's files, refusals of what lacks the
// key, and the handover of /ws to a page session.
#include "web_endpoint_internal.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/beast/websocket.hpp>
#if TAVIX_WEB_TLS
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#endif

#include "log_printf.h"
#include "web_assets.h"

namespace websocket = beast::websocket;

namespace {

// A request line and headers beyond this are no browser's; refuse them early.
constexpr unsigned kHeaderLimit = 8 * 1024;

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

template <class Body>
void common_headers(http::response<Body>& response) {
  response.set(http::field::server, "TavixServer");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  // The page address holds the token: never pass it on as a referrer.
  response.set("Referrer-Policy", "no-referrer");
  response.set("X-Frame-Options", "DENY");
}

// One browser connection before (or instead of) a WebSocket: serves the page
// and its files, refuses what lacks the token, hands /ws to a PageSession.
// `Stream` is a TCP stream, or a TLS stream over one for the secure page.
template <class Stream>
class HttpSession : public Closable, public std::enable_shared_from_this<HttpSession<Stream>> {
  static constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;

 public:
  HttpSession(WebEndpoint& endpoint, Stream stream)
      : endpoint_(endpoint),
        stream_(std::move(stream)),
        deadline_(std::chrono::steady_clock::now() + request_time()) {
    peer_ = peer_text(socket(), peer_port_);
    secure_ = kSecure;
  }

  void run() {
#if TAVIX_WEB_TLS
    if constexpr (kSecure) {
      // The handshake counts against the first request's time.
      beast::get_lowest_layer(stream_).expires_at(deadline_);
      stream_.async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) {
          self->close_now();
          return;
        }
        self->read_next();
      });
      return;
    }
#endif
    read_next();
  }

  void close_now() override {
    beast::error_code ignored;
    socket().close(ignored);
  }

 private:
  tcp::socket& socket() { return beast::get_lowest_layer(stream_).socket(); }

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
    beast::get_lowest_layer(stream_).expires_at(deadline_);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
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
        beast::get_lowest_layer(stream_).expires_never();
        open_page_session(endpoint_, std::move(stream_), std::move(request));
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
                    "default-src 'self'; script-src 'self'" + std::string(page_inline_script_sources()) +
                        "; img-src 'self' blob: data:; connect-src 'self' ws: wss:; "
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
    http::async_write(stream_, *response, [self = this->shared_from_this(), response](beast::error_code ec, size_t) {
      if (ec || !response->keep_alive()) {
        beast::error_code ignored;
        self->socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->close_now();
        return;
      }
      self->read_next();
    });
  }

  WebEndpoint& endpoint_;
  Stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit};
  std::optional<http::request_parser<http::empty_body>> parser_;
  unsigned short peer_port_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  bool token_seen_ = false;
};

}  // namespace

void open_http_session(WebEndpoint& endpoint, tcp::socket socket) {
  auto session = std::make_shared<HttpSession<beast::tcp_stream>>(endpoint, beast::tcp_stream(std::move(socket)));
  endpoint.track(session);
  session->run();
}

#if TAVIX_WEB_TLS
void open_secure_http_session(WebEndpoint& endpoint, tcp::socket socket, net::ssl::context& tls) {
  using Stream = beast::ssl_stream<beast::tcp_stream>;
  auto session = std::make_shared<HttpSession<Stream>>(endpoint, Stream(beast::tcp_stream(std::move(socket)), tls));
  endpoint.track(session);
  session->run();
}
#endif
