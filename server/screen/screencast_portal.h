// The ScreenCast portal (org.freedesktop.portal.ScreenCast) through GDBus:
// CreateSession, SelectSources (one monitor, cursor embedded, persist_mode 2
// with the restore token of the last run), Start, OpenPipeWireRemote. Every
// answer of the portal comes as a Request's Response signal, and Start's may
// wait for the user as long as the desktop's question is open: one thread
// runs a session from open() to the end of watch(); cancel() from any other
// thread ends either at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

enum class PortalOutcome {
  Granted,    // streaming: `fd` and `node` are set
  Refused,    // the user said no (or closed the question)
  Missing,    // no session bus, or no ScreenCast portal on it
  Failed,     // the portal answered with an error
  Cancelled,  // cancel() was called
};

struct PortalGrant {
  int fd = -1;  // the PipeWire remote; the caller's to close
  uint32_t node = 0;
  std::string restore_token;  // empty when the portal gave none
};

class ScreenCastPortal {
 public:
  ScreenCastPortal();
  // Closes the session (the desktop stops sharing) and the bus connection.
  ~ScreenCastPortal();
  ScreenCastPortal(const ScreenCastPortal&) = delete;
  ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

  // Asks for the screen; blocks until the answer. `why` says what went wrong
  // for Missing and Failed.
  PortalOutcome open(const std::string& restore_token, PortalGrant* grant, std::string* why);
  // After Granted: blocks until the desktop closes the session, the bus goes
  // away, `also_end` is set (then wake() is called) or cancel() is called;
  // true unless cancelled.
  bool watch(const std::atomic<bool>& also_end);
  // Makes watch() look at `also_end` again; from any thread.
  void wake();
  void cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
