// The secure page: the same page, key and players as the plain one, served
// over TLS on a port of its own with the certificate kept in the config
// folder; the plain page is told where it is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <cstdio>

#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/x509.h>

#include "dispatcher.h"
#include "link_state.h"
#include "loopback_peer.h"
#include "socket_util.h"
#include "net_test_support.h"
#include "page_certificate.h"
#include "config_folder.h"
#include "web_client.h"
#include "web_endpoint.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using SecureStream = beast::ssl_stream<beast::tcp_stream>;

const std::string kToken = "00112233445566778899aabbccddeeff";
constexpr auto kWait = std::chrono::seconds(5);

std::mutex pads_lock;
size_t pads = 0;

void record_pad(uint8_t*) {
  std::lock_guard<std::mutex> g(pads_lock);
  ++pads;
}

size_t pad_count() {
  std::lock_guard<std::mutex> g(pads_lock);
  return pads;
}

bool logged(const std::string& part) {
  for (const std::string& line : nettest::recorder().log())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// A browser on the secure port: every step bounded, the server's
// certificate taken as it comes (as a user who accepted it once).
class SecureClient {
 public:
  SecureClient() { tls_.set_verify_mode(net::ssl::verify_none); }

  bool connect(uint16_t port) {
    beast::error_code ec;
    beast::get_lowest_layer(*stream_).socket().connect({net::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    return step([&](auto done) { stream_->async_handshake(net::ssl::stream_base::client, done); });
  }

  // The SHA-256 of the certificate the server showed, as "AB:CD:…".
  std::string peer_fingerprint() {
    X509* certificate = SSL_get1_peer_certificate(stream_->native_handle());
    if (!certificate) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    X509_digest(certificate, EVP_sha256(), digest, &size);
    X509_free(certificate);
    std::string text;
    char pair[4];
    for (unsigned int i = 0; i < size; ++i) {
      std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
      text += pair;
    }
    return text;
  }

  http::response<http::string_body> get(const std::string& target) {
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    if (!step([&](auto done) { http::async_write(*stream_, request, done); })) return {};
    step([&](auto done) { http::async_read(*stream_, buffer, response, done); });
    return response;
  }

  // The WebSocket upgrade of `target` on this connection.
  bool open_page(const std::string& target) {
    ws_ = std::make_unique<websocket::stream<SecureStream&>>(*stream_);
    return step([&](auto done) { ws_->async_handshake("127.0.0.1", target, done); });
  }

  bool read_text(std::string& text) {
    for (;;) {
      buffer_.clear();
      if (!step([&](auto done) { ws_->async_read(buffer_, done); })) return false;
      if (ws_->got_text()) {
        text = beast::buffers_to_string(buffer_.data());
        return true;
      }
    }
  }

  bool send_binary(const std::vector<uint8_t>& bytes) {
    ws_->binary(true);
    return step([&](auto done) { ws_->async_write(net::buffer(bytes), done); });
  }

  // Leaves as a browser does: its close frame, the PC's close frame read,
  // then the connection dropped without TLS's own closing alert.
  bool close_like_a_browser() {
    // A masked close frame with code 1000 (mask 0: the payload as it is).
    const uint8_t frame[] = {0x88, 0x82, 0, 0, 0, 0, 0x03, 0xe8};
    if (!step([&](auto done) { net::async_write(*stream_, net::buffer(frame), done); })) return false;
    // The PC's texts sent before it may come first: frames are walked until
    // the close frame.
    std::vector<uint8_t> bytes;
    size_t at = 0;
    for (;;) {
      uint8_t piece[512];
      size_t got = 0;
      if (!step([&](auto done) {
            stream_->async_read_some(net::buffer(piece), [&, done](beast::error_code ec, size_t n) {
              got = n;
              done(ec, n);
            });
          }))
        return false;
      bytes.insert(bytes.end(), piece, piece + got);
      while (bytes.size() >= at + 2) {
        size_t length = bytes[at + 1] & 0x7f, header = 2;
        if (length == 126) {
          if (bytes.size() < at + 4) break;
          length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
          header = 4;
        }
        if ((bytes[at] & 0x0f) == 0x8) {
          beast::error_code ignored;
          socket().close(ignored);
          return true;
        }
        if (bytes.size() < at + header + length) break;
        at += header + length;
      }
    }
  }

  // True when the server ended the connection (or never spoke TLS) in time.
  bool ended_by_server() {
    char byte;
    beast::error_code ec;
    bool done = false;
    beast::get_lowest_layer(*stream_).socket().async_read_some(net::buffer(&byte, 1),
                                                               [&](beast::error_code e, size_t) {
                                                                 ec = e;
                                                                 done = true;
                                                               });
    io_.restart();
    io_.run_for(kWait);
    return done && ec;
  }

  tcp::socket& socket() { return beast::get_lowest_layer(*stream_).socket(); }

 private:
  template <class Start>
  bool step(Start start) {
    bool done = false;
    beast::error_code ec;
    start([&](beast::error_code e, auto&&...) {
      ec = e;
      done = true;
    });
    io_.restart();
    io_.run_for(kWait);
    return done && !ec;
  }

  net::io_context io_;
  net::ssl::context tls_{net::ssl::context::tls_client};
  std::unique_ptr<SecureStream> stream_ = std::make_unique<SecureStream>(io_, tls_);
  std::unique_ptr<websocket::stream<SecureStream&>> ws_;
  beast::flat_buffer buffer_;
};

class SecurePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::recorder().clear();
    set_message_handler(MSG_TYPE_PAD, record_pad);
    static std::atomic<int> counter{0};
    folder_ = fs::temp_directory_path() / ("tavix-secure-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(++counter));
    fs::remove_all(folder_);
    ASSERT_NO_FATAL_FAILURE(start(500));
  }

  // (Re)starts the endpoint on any free ports of loopback, its certificate
  // in the test's folder, HTTP requests and handshakes given `requestMs`.
  void start(int requestMs) {
    stop_web_endpoint(endpoint_);
    WebEndpointOptions options;
    options.firstPort = 0;
    options.secureFirstPort = 0;
    options.token = kToken;
    options.bindAddress = "127.0.0.1";
    options.requestTimeoutMs = requestMs;
    options.certificateFile = folder_ / "page-cert.pem";
    endpoint_ = start_web_endpoint(options);
    ASSERT_TRUE(endpoint_);
    address_ = web_endpoint_address(*endpoint_);
    ASSERT_NE(address_.securePort, 0);
  }

  void TearDown() override {
    stop_web_endpoint(endpoint_);
    set_message_handler(MSG_TYPE_PAD, nullptr);
    fs::remove_all(folder_);
  }

  fs::path folder_;
  WebEndpointHandle endpoint_;
  WebEndpointAddress address_;
};

TEST_F(SecurePageTest, TheSecureAddressCarriesTheKeyAndTheCertificateItShows) {
  const std::string base = "https://" + address_.host + ":" + std::to_string(address_.securePort) + "/";
  EXPECT_EQ(address_.secureLoggable, base);
  EXPECT_EQ(address_.securePage, base + "?t=" + kToken);
  EXPECT_NE(address_.securePort, address_.port);

  SecureClient client;
  ASSERT_TRUE(client.connect(address_.securePort));
  EXPECT_EQ(client.peer_fingerprint(), address_.fingerprint);
  // The one the file keeps, for the next start.
  std::string text;
  ASSERT_TRUE(read_text_file(folder_ / "page-cert.pem", &text));
  EXPECT_EQ(parse_page_certificate(text, {address_.host, "127.0.0.1"}).fingerprint, address_.fingerprint);

  // The start line says where and which certificate, never the key.
  EXPECT_TRUE(logged(base));
  EXPECT_TRUE(logged(address_.fingerprint));
  for (const std::string& line : nettest::recorder().log()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(SecurePageTest, ThePageAndItsFilesWantTheKeyAsOnThePlainPort) {
  struct Case {
    std::string target;
    unsigned status;
  } cases[] = {
      {"/?t=" + kToken, 200},
      {"/", 403},
      {"/?t=ffffffffffffffffffffffffffffffff", 403},
      {"/app.js", 200},
      {"/ws?t=" + kToken, 400},  // no upgrade
      {"/nothing-here", 404},
  };
  for (const Case& c : cases) {
    SecureClient client;
    ASSERT_TRUE(client.connect(address_.securePort)) << c.target;
    const auto response = client.get(c.target);
    EXPECT_EQ(response.result_int(), c.status) << c.target;
    if (c.status == 200 && c.target != "/app.js") {
      EXPECT_NE(response["Content-Security-Policy"].find("wss:"), beast::string_view::npos);
    }
  }
}

TEST_F(SecurePageTest, APageOverTLSIsThePlayerThePlainPageWouldBe) {
  SecureClient client;
  ASSERT_TRUE(client.connect(address_.securePort));
  ASSERT_TRUE(client.open_page("/ws?t=" + kToken + "&name=Pixel"));
  std::vector<std::string> texts(3);
  for (std::string& text : texts) ASSERT_TRUE(client.read_text(text));
  EXPECT_EQ(texts[0], "player 1");
  EXPECT_EQ(texts[1].rfind("pad ", 0), 0u) << texts[1];
  EXPECT_EQ(texts[2], "secure " + std::to_string(address_.securePort));

  const size_t before = pad_count();
  ASSERT_TRUE(client.send_binary(nettest::frame({0, 4, 0, 1, 0, 255, 0, 7, 0, 0})));
  EXPECT_TRUE(nettest::wait_until([&] { return pad_count() > before; }));

  // One page drives this PC (no further pads here): a plain page that comes
  // meanwhile is turned away as it would be by another plain page.
  webtest::PageClient plain;
  ASSERT_EQ(plain.open(address_.port, "/ws?t=" + kToken + "&name=Other"), 101);
  std::string text;
  EXPECT_FALSE(plain.read_text(text, 3000) && text == "player 1");
  EXPECT_EQ(plain.close_code(), 4409);
}

TEST_F(SecurePageTest, APageThatClosedAsBrowsersDoLeavesItsPlaceAtOnce) {
  const std::string id = "AAAAAAAAAAAAAAAAAAAAAA";
  {
    SecureClient client;
    ASSERT_TRUE(client.connect(address_.securePort));
    ASSERT_TRUE(client.open_page("/ws?t=" + kToken + "&id=" + id));
    std::string text;
    ASSERT_TRUE(client.read_text(text));
    ASSERT_EQ(text, "player 1");
    ASSERT_TRUE(client.close_like_a_browser());
  }
  ASSERT_TRUE(nettest::wait_until([] {
    for (const auto& state : nettest::recorder().link())
      if (state.first == LINK_DISCONNECTED) return true;
    return false;
  }));
  // Said goodbye: its place is not kept for its return, and the next page,
  // with an id of its own, is player 1 at once.
  SecureClient next;
  ASSERT_TRUE(next.connect(address_.securePort));
  ASSERT_TRUE(next.open_page("/ws?t=" + kToken + "&id=BBBBBBBBBBBBBBBBBBBBBB"));
  std::string text;
  ASSERT_TRUE(next.read_text(text));
  EXPECT_EQ(text, "player 1");
}

TEST_F(SecurePageTest, ABrowserHoldingThePlainPagesConnectionsStillLoadsTheSecureOne) {
  // The plain page's pool of connections, still open when its Motion switch
  // opens the secure page: as many as one address may hold.
  ASSERT_NO_FATAL_FAILURE(start(20000));
  std::vector<int> plain;
  for (int i = 0; i < 8; ++i) {
    plain.push_back(loopback::tcp_connect(address_.port));
    ASSERT_GE(plain.back(), 0);
  }
  // One more on the plain port is one too many: the eight are counted.
  const int ninth = loopback::tcp_connect(address_.port);
  ASSERT_GE(ninth, 0);
  char byte;
  EXPECT_EQ(socket_receive_timeout(ninth, &byte, 1, 5000), SOCKET_PEER_CLOSED);
  loopback::close_fd(ninth);
  // The secure page's own pool is served beside them.
  std::vector<std::unique_ptr<SecureClient>> secure;
  for (int i = 0; i < 8; ++i) {
    secure.push_back(std::make_unique<SecureClient>());
    ASSERT_TRUE(secure.back()->connect(address_.securePort)) << i;
    EXPECT_EQ(secure.back()->get("/app.js").result_int(), 200u) << i;
  }
  for (int fd : plain) loopback::close_fd(fd);
}

TEST_F(SecurePageTest, ThePlainPageIsToldWhereTheSecureOneIs) {
  webtest::PageClient plain;
  ASSERT_EQ(plain.open(address_.port, "/ws?t=" + kToken), 101);
  std::string text;
  bool told = false;
  while (!told && plain.read_text(text, 3000)) told = text == "secure " + std::to_string(address_.securePort);
  EXPECT_TRUE(told);
}

TEST_F(SecurePageTest, ConnectionsThatNeverCompleteAHandshakeAreClosed) {
  {
    SecureClient silent;  // connects and says nothing
    beast::error_code ec;
    silent.socket().connect({net::ip::make_address("127.0.0.1"), address_.securePort}, ec);
    ASSERT_FALSE(ec);
    EXPECT_TRUE(silent.ended_by_server());
  }
  {
    SecureClient plain_speaker;  // plain HTTP on the secure port
    beast::error_code ec;
    plain_speaker.socket().connect({net::ip::make_address("127.0.0.1"), address_.securePort}, ec);
    ASSERT_FALSE(ec);
    const std::string request = "GET /?t=" + kToken + " HTTP/1.1\r\nHost: x\r\n\r\n";
    net::write(plain_speaker.socket(), net::buffer(request), ec);
    EXPECT_TRUE(plain_speaker.ended_by_server());
  }
}

TEST(SecurePageStart, APCWithoutACertificateFileOffersThePlainPageAlone) {
  WebEndpointOptions options;
  options.firstPort = 0;
  options.token = kToken;
  options.bindAddress = "127.0.0.1";
  WebEndpointHandle endpoint = start_web_endpoint(options);
  ASSERT_TRUE(endpoint);
  const WebEndpointAddress address = web_endpoint_address(*endpoint);
  EXPECT_EQ(address.securePort, 0);
  EXPECT_TRUE(address.securePage.empty());
  webtest::PageClient plain;
  ASSERT_EQ(plain.open(address.port, "/ws?t=" + kToken), 101);
  std::string text;
  while (plain.read_text(text, 300)) EXPECT_NE(text.rfind("secure", 0), 0u) << text;
  stop_web_endpoint(endpoint);
}

}  // namespace
