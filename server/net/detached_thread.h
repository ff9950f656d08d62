// Starts a thread that nobody joins. Thread creation can fail when the
// process runs short of resources; that is a result, not an exception.
#pragma once

#include <exception>
#include <thread>
#include <utility>

template <typename Fn>
bool start_detached_thread(Fn&& fn) {
  try {
    std::thread(std::forward<Fn>(fn)).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
