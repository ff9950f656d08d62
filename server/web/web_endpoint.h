// The browser controller's door: an HTTP server that serves the controller
// page and upgrades /ws to a WebSocket whose binary messages are the control
// connection's frames. Runs on a thread of its own beside the network service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "pad_hold.h"
#include "pointer_messages.h"
#include "service_context.h"

class ScreenGrabber;
struct LiveStats;
struct WebEndpointAddress;

// The ports the page is offered on: the first free one of the range is taken.
constexpr uint16_t WEB_FIRST_PORT = 6420;
constexpr int WEB_PORT_COUNT = 5;
// The secure page's ports, in the same way.
constexpr uint16_t WEB_SECURE_FIRST_PORT = 6430;

struct WebEndpointOptions {
  uint16_t firstPort = WEB_FIRST_PORT;  // 0: any free port (tests)
  int portCount = WEB_PORT_COUNT;
  // Time allowed for an HTTP request to arrive in full, and for the WebSocket
  // handshake; the same 15 s as a frame header on the control connection.
  int requestTimeoutMs = 15000;
  // A page silent this long is pinged; silent for twice as long, it is gone
  // (a phone that walked out of the network never says goodbye).
  int pageIdleMs = 150000;
  // A page silent this long with a pointer button down has its buttons let go.
  int pointerHoldMs = POINTER_HOLD_LIMIT_MS;
  // A page that sent no pad message for this long has what it held on its
  // pad put back at rest (the page repeats its held fields twice a second).
  int padHoldMs = PAD_HOLD_LIMIT_MS;
  // How long the number (and pad) of a page that gave an id stays its own
  // after it ended: a phone whose connection broke comes back to it.
  int playerKeepMs = 10000;
  // Pause before accepting again after a failed accept (out of descriptors).
  int acceptRetryMs = 100;
  // The secure page (TLS), on a port of its own: the same page, key, players
  // and access rules. Its certificate is kept in this file (page_certificate.h);
  // empty, or a build without TLS: no secure page.
  std::filesystem::path certificateFile;
  uint16_t secureFirstPort = WEB_SECURE_FIRST_PORT;  // 0: any free port (tests)
  // The address to listen on; empty: every interface, as phones on the LAN need.
  std::string bindAddress;
  // The token the page's address carries; empty: the key file's (below).
  std::string token;
  // Where the page's key is kept from one start to the next (page_key.h);
  // empty: a new random key for this run. The file is read again before each
  // request that must carry the key and every keyCheckMs, so a new key
  // written there (tavix-server --new-key, the window's button) holds at once
  // and the page on the old one is let go.
  std::filesystem::path keyFile;
  int keyCheckMs = 1000;
  // Hears the new address when the key changed; runs on the endpoint's thread.
  std::function<void(const WebEndpointAddress&)> onKeyChange;
  // Where frames go and where the page's link state is reported; null: the
  // program's dispatcher and notifier.
  MessageDispatcher dispatcher = nullptr;
  LinkStateNotifier notifier = nullptr;
  // The screen the page's Live view shows; null: the platform's (tests stand
  // a screen of their own in).
  std::unique_ptr<ScreenGrabber> (*liveGrabber)() = nullptr;
  // Which addresses may open the page; null: the network service's policy.
  // The page's token stands in for a phone's approval, so only the address
  // rule applies here.
  AccessPolicy* access = nullptr;
};

class WebEndpoint;

// Owns a started endpoint; letting go of it stops the endpoint (as
// stop_web_endpoint does).
struct WebEndpointStopper {
  void operator()(WebEndpoint* endpoint) const;
};
using WebEndpointHandle = std::unique_ptr<WebEndpoint, WebEndpointStopper>;

// What a started endpoint offers.
struct WebEndpointAddress {
  uint16_t port = 0;
  std::string host;      // the PC's LAN address (IPv4 text), 127.0.0.1 without one
  std::string token;     // secret: never logged
  std::string page;      // "http://host:port/?t=token": for the window and the terminal only
  std::string loggable;  // "http://host:port/": the page address without its token
  // The secure page's, when there is one (securePort 0: none).
  uint16_t securePort = 0;
  std::string securePage;      // "https://host:port/?t=token"
  std::string secureLoggable;  // "https://host:port/"
  std::string fingerprint;     // the certificate's SHA-256, "AB:CD:…"
};

// Starts the endpoint on the first free port of the range and logs where it
// listens (without the token). Returns null when no port of the range is free
// or the thread cannot start (logged).
WebEndpointHandle start_web_endpoint(const WebEndpointOptions& options = {});

// The addresses of a started endpoint.
// A copy, as the key may change while the endpoint runs.
WebEndpointAddress web_endpoint_address(const WebEndpoint& endpoint);

// Reads the key file again now (after a new key was written there) instead
// of at the next request or check; returns at once.
void refresh_web_endpoint_key(WebEndpoint& endpoint);

// What the page's Live view has cost so far (live_view.h).
LiveStats web_endpoint_live_stats(const WebEndpoint& endpoint);

// Closes the listener and the page's connection (which reports
// LINK_DISCONNECTED) and waits for the endpoint's thread to end.
void stop_web_endpoint(WebEndpointHandle& endpoint);
