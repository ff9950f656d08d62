#include "web_client.h"

#include <chrono>
#include <deque>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace webtest {

namespace {

const tcp::endpoint loopback(uint16_t port) { return tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port); }

// Runs the context until `done` or `ms` passed; cancels what is left.
template <class Stream>
bool run_until(net::io_context& io, const bool& done, int ms, Stream& stream) {
  io.restart();
  io.run_for(std::chrono::milliseconds(ms));
  if (!done) {
    beast::get_lowest_layer(stream).cancel();
    io.restart();
    io.run_for(std::chrono::milliseconds(500));
  }
  return done;
}

}  // namespace

HttpReply http_get(uint16_t port, const std::string& target) {
  HttpReply reply;
  net::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.socket().connect(loopback(port), ec);
  if (ec) return reply;
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1");
  request.keep_alive(false);
  http::write(stream, request, ec);
  if (ec) return reply;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  bool done = false;
  http::async_read(stream, buffer, response, [&](beast::error_code e, size_t) {
    ec = e;
    done = true;
  });
  if (!run_until(io, done, 3000, stream) || ec) return reply;
  reply.status = static_cast<int>(response.result_int());
  reply.contentType = std::string(response[http::field::content_type]);
  reply.body = response.body();
  return reply;
}

struct PageClient::State {
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  bool closed = false;
  std::deque<std::vector<uint8_t>> binaries;  // read while waiting for a text
  std::deque<std::string> texts;              // read while waiting for a binary

  // Reads one message of either kind within `ms`.
  bool read_any(std::vector<uint8_t>& message, bool& text, int ms) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    bool done = false;
    ws.async_read(buffer, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    if (!run_until(io, done, ms, ws)) return false;
    if (ec) {
      closed = true;
      return false;
    }
    text = ws.got_text();
    const auto data = buffer.cdata();
    const auto* bytes = static_cast<const uint8_t*>(data.data());
    message.assign(bytes, bytes + data.size());
    return true;
  }
};

PageClient::PageClient() : state_(new State) {}
PageClient::~PageClient() { close(); }

int PageClient::open(uint16_t port, const std::string& target) {
  beast::error_code ec;
  beast::get_lowest_layer(state_->ws).socket().connect(loopback(port), ec);
  if (ec) return 0;
  websocket::response_type response;
  bool done = false;
  state_->ws.async_handshake(response, "127.0.0.1", target, [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  if (!run_until(state_->io, done, 3000, state_->ws)) return 0;
  state_->ws.binary(true);
  return static_cast<int>(response.result_int());
}

bool PageClient::send_binary(const std::vector<uint8_t>& message) {
  beast::error_code ec;
  state_->ws.binary(true);
  state_->ws.write(net::buffer(message), ec);
  return !ec;
}

bool PageClient::send_text(const std::string& message) {
  beast::error_code ec;
  state_->ws.text(true);
  state_->ws.write(net::buffer(message), ec);
  state_->ws.binary(true);
  return !ec;
}

bool PageClient::read(std::vector<uint8_t>& message, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (!state_->binaries.empty()) {
      message = std::move(state_->binaries.front());
      state_->binaries.pop_front();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    bool text = false;
    std::vector<uint8_t> got;
    if (left.count() <= 0 || !state_->read_any(got, text, static_cast<int>(left.count()))) return false;
    if (!text) {
      message = std::move(got);
      return true;
    }
    state_->texts.emplace_back(got.begin(), got.end());
  }
}

bool PageClient::read_text(std::string& message, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (!state_->texts.empty()) {
      message = std::move(state_->texts.front());
      state_->texts.pop_front();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    bool text = false;
    std::vector<uint8_t> got;
    if (left.count() <= 0 || !state_->read_any(got, text, static_cast<int>(left.count()))) return false;
    if (text) {
      message.assign(got.begin(), got.end());
      return true;
    }
    state_->binaries.push_back(std::move(got));
  }
}

int PageClient::close_code() const { return state_->ws.reason().code; }
bool PageClient::closed() const { return state_->closed; }

void PageClient::close() {
  if (!state_ || state_->closed) return;
  state_->closed = true;
  beast::error_code ec;
  if (state_->ws.is_open()) {
    bool done = false;
    state_->ws.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
    run_until(state_->io, done, 1000, state_->ws);
  }
  beast::get_lowest_layer(state_->ws).socket().close(ec);
}

void PageClient::drop() {
  if (!state_ || state_->closed) return;
  state_->closed = true;
  beast::error_code ec;
  beast::get_lowest_layer(state_->ws).socket().close(ec);
}

}  // namespace webtest
