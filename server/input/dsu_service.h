// The DSU server fed with the players' states: slot N-1 is player N, and
// every change of a player (a pad field, a motion reading, the end of its
// motion, its coming or going) goes out at once to the slot's subscribers.
// A MotionSilenceWatch ends the motion of players who fell silent. The front
// ends start it after the network service and stop it before.
#pragma once

#include <cstdint>
#include <memory>

#include "dsu_server.h"
#include "motion_silence_watch.h"
#include "player_states.h"

class DsuService {
 public:
  explicit DsuService(PlayerStates& states = player_states());
  ~DsuService();  // stops
  DsuService(const DsuService&) = delete;
  DsuService& operator=(const DsuService&) = delete;

  // False when the server could not bind (it logged why); nothing runs then.
  bool start(const DsuServerOptions& options);
  // No packet and no end of motion comes from it once this returns.
  void stop();
  bool running() const { return server_ != nullptr; }
  // The server's bound port (0 when not running).
  uint16_t port() const { return server_ ? server_->port() : 0; }

 private:
  PlayerStates& states_;
  std::unique_ptr<DsuServer> server_;
  std::unique_ptr<MotionSilenceWatch> watch_;
  int listener_ = 0;
};
