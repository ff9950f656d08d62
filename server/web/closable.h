// A connection of the endpoint's: a page session or an HTTP session, which
// the endpoint can close when it stops and count against its caps.
#pragma once

#include <string>

class Closable {
 public:
  virtual ~Closable() = default;
  virtual void close_now() = 0;
  // The peer's address, for the per-address cap.
  const std::string& peer() const { return peer_; }
  // A connection of the secure page's port. A browser keeps a pool of
  // connections per port, so the per-address cap holds per port.
  bool secure() const { return secure_; }
  // The id the page gave itself (`&id=` on its WebSocket address, page_id.h);
  // empty for other connections and for a page without one. A player's
  // number is kept a while for the id of a page that dropped out.
  const std::string& page_id() const { return page_id_; }
  // A text message for a page (its player number, its pad's rumble);
  // nothing for other connections.
  virtual void tell(std::string text) { (void)text; }
  // A page admitted as a player. The players (at most four) do not count
  // towards the connection caps: a browser's tabs share one pool of about six
  // connections to a host, beside which each tab's page holds its WebSocket.
  virtual bool is_player() const { return false; }
  // A newcomer with this page's id has taken its place and pad (the same
  // phone on a new connection, or a copy of its tab): the page ends, told
  // why, and lets go of its keys and pointer as on any end, but leaves the
  // place and the pad to the newcomer.
  virtual void hand_over() {}
  // The page closed its connection itself (a tab closed, a page left): no
  // place is kept for it, as it is not coming back on its own.
  bool said_goodbye() const { return said_goodbye_; }

 protected:
  std::string peer_;
  std::string page_id_;
  bool said_goodbye_ = false;
  bool secure_ = false;
};
