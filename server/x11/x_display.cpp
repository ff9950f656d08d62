#include "x_display.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct ConnectionState {
  std::atomic<bool> lost{false};
  std::atomic<bool> failed{false};
};

// Our connections. Recursive: closing a connection (under the lock, so that
// a new connection at the same address is never mistaken for the old one)
// may run the I/O handler on the same thread.
std::recursive_mutex g_lock;
std::map<Display*, std::unique_ptr<ConnectionState>>& connections() {
  static auto* table = new std::map<Display*, std::unique_ptr<ConnectionState>>;  // outlives every static destructor
  return *table;
}
XErrorHandler g_previous_error_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;

ConnectionState* state_of(Display* display) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  auto found = connections().find(display);
  return found == connections().end() ? nullptr : found->second.get();
}

int on_error(Display* display, XErrorEvent* event) {
  if (ConnectionState* state = state_of(display)) {
    state->failed.store(true);
    return 0;
  }
  return g_previous_error_handler ? g_previous_error_handler(display, event) : 0;
}

// Xlib calls the connection's exit handler after this one returns: ours
// (connection_lost) marks the connection; other connections keep Xlib's, which
// ends the process as before, after Xlib's message.
int on_io_error(Display* display) {
  if (state_of(display) != nullptr) return 0;
  return g_previous_io_handler ? g_previous_io_handler(display) : 0;
}

void connection_lost(Display*, void* state) { static_cast<ConnectionState*>(state)->lost.store(true); }

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous_error_handler = XSetErrorHandler(on_error);
    g_previous_io_handler = XSetIOErrorHandler(on_io_error);
  });
}

}  // namespace

Display* open_x_display() {
  install_handlers();
  Display* display = nullptr;
  for (int attempt = 0; attempt < 3 && !display; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    display = XOpenDisplay(nullptr);
  }
  if (!display) return nullptr;
  auto state = std::make_unique<ConnectionState>();
  XSetIOErrorExitHandler(display, connection_lost, state.get());
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  connections()[display] = std::move(state);
  return display;
}

void close_x_display(Display* display) {
  if (!display) return;
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  XCloseDisplay(display);
  connections().erase(display);
}

bool x_display_lost(Display* display) {
  ConnectionState* state = state_of(display);
  return state != nullptr && state->lost.load();
}

bool x_display_take_error(Display* display) {
  ConnectionState* state = state_of(display);
  return state != nullptr && state->failed.exchange(false);
}
