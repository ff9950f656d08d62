#include "dsu_service.h"

#include "dsu_pad_report.h"

DsuService::DsuService(PlayerStates& states) : states_(states) {}

DsuService::~DsuService() { stop(); }

bool DsuService::start(const DsuServerOptions& options) {
  if (server_) return true;
  auto server = std::make_unique<DsuServer>(options);
  if (!server->start()) return false;
  DsuServer* target = server.get();
  // Every player's state first, then each change, in the order they happen
  // (the store tells under its lock), so packets never go out of order.
  listener_ = states_.add_listener(
      [target](int player, const PlayerState& state, PlayerChange) {
        target->publish(player - 1, dsu_pad_report_of(state));
      },
      true);
  server_ = std::move(server);
  watch_ = std::make_unique<MotionSilenceWatch>(states_);
  watch_->start();
  return true;
}

void DsuService::stop() {
  if (!server_) return;
  watch_.reset();
  states_.remove_listener(listener_);
  server_.reset();
}
