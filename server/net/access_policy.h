// Who may drive this PC. Every door of the service (discovery, the control
// connection, datagrams, the browser page) asks the policy about the peer's
// address before it does anything for it.
//   lan:    loopback and the local-network ranges only (the default);
//   paired: lan, and only phones the user approved may control the PC;
//   any:    every address.
// An address is not a proof of identity: on a shared network a host that can
// forge addresses gets past both rules. The policy keeps strangers from the
// internet and unapproved phones out; it does not authenticate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "trust_file.h"

enum class AccessMode { lan, paired, any };

// "lan", "paired" or "any"; false for anything else.
bool parse_access_mode(const char* text, AccessMode* mode);
const char* access_mode_name(AccessMode mode);
// The policy in a few words, for the window's status area and start lines.
const char* access_mode_summary(AccessMode mode);

// dsu: requests of emulators to the DSU server (motion and pad state).
enum class AccessDoor { discovery, control, datagram, web, dsu };

enum class ApprovalAnswer { refuse, allow, always };

// Asks the user whether the phone named `name` at `address` may control the
// PC. Must come back within `timeoutMs`; no answer by then is a refusal.
using PhoneApprover = ApprovalAnswer (*)(void* context, const char* name, const char* address,
                                         int timeoutMs);

constexpr int DEFAULT_APPROVAL_TIMEOUT_MS = 60000;
// How long a refused address is closed at once instead of being asked about
// again: a stranger that reconnects in a loop cannot keep the question up.
constexpr int DEFAULT_REFUSAL_MEMORY_MS = 60000;

// What the accept loop does with a control connection under the policy.
enum class ControlVerdict {
  serve,   // not `paired`, or a phone the user approved
  refuse,  // close it at once
  ask,     // the question is now this phone's: settle it with ask_about()
};

class AccessPolicy {
 public:
  // Set before the service starts.
  void set_mode(AccessMode mode);
  AccessMode mode() const;
  void set_trust_file(std::filesystem::path path);
  void set_approver(PhoneApprover approver, void* context);
  void set_approval_timeout_ms(int ms);
  // 0: a refused phone is asked about again at its next connection.
  void set_refusal_memory_ms(int ms);
  // Monotonic milliseconds, for the refusal log's once-a-minute rule and the
  // refusal memory (tests).
  void set_clock(int64_t (*now_ms)());

  // The address rule of a door: `lan` and `paired` admit local networks
  // only. A refused address is logged at most once a minute.
  bool admits(AccessDoor door, const char* address);

  // Discovery: the name a phone at `address` gives, which makes up its
  // identity when it connects.
  void note_phone_name(const char* address, const char* name);

  // A control connection from `address` that passed admits(), decided at
  // once. Under `paired`: a trusted or approved phone is served; an address
  // refused within the refusal memory, or any unknown phone while another's
  // question is open, is refused (logged at most once a minute); otherwise
  // the one question is opened for this phone and the verdict is `ask`.
  ControlVerdict check_control(const char* address);
  // After check_control said `ask`: asks the user (blocking, up to the
  // approval limit), remembers the answer and closes the question. True
  // when the phone may be served. Runs on a thread of its own, so the
  // accept loop goes on serving trusted phones meanwhile.
  bool ask_about(const char* address);
  // After check_control said `ask`, when the question cannot be asked after
  // all (no thread for it): closes it unasked.
  void drop_question();
  // check_control and, when it says `ask`, ask_about: blocking.
  bool approve_control(const char* address);

  // The address of the phone that holds the control connection ("" none).
  void set_holder(const char* address);

  // A datagram from `address`: admits(), and under `paired` only from an
  // approved phone's address or the control connection holder's.
  bool admits_datagram(const char* address);

 private:
  int64_t now() const;
  void log_refused(AccessDoor door, const char* address, const char* why);
  // Reloads the trust file when it changed; caller holds lock_.
  void refresh_trusted(bool force);
  bool approved_address(const std::string& address);

  mutable std::mutex lock_;
  AccessMode mode_ = AccessMode::lan;
  std::filesystem::path trustFile_;
  PhoneApprover approver_ = nullptr;
  void* approverContext_ = nullptr;
  int approvalTimeoutMs_ = DEFAULT_APPROVAL_TIMEOUT_MS;
  int refusalMemoryMs_ = DEFAULT_REFUSAL_MEMORY_MS;
  int64_t (*clock_)() = nullptr;

  std::map<std::string, int64_t> refusedLogged_;  // address -> when its last line was written
  std::map<std::string, std::string> names_;      // address -> name given in discovery
  std::map<std::string, int64_t> refusedAt_;       // address -> when the user (or the limit) refused it
  std::vector<TrustedPhone> remembered_;          // the trust file's phones
  std::vector<TrustedPhone> approvedNow_;         // allowed once, for this run
  std::string holder_;
  bool trustLoaded_ = false;
  std::filesystem::file_time_type trustStamp_{};
  uintmax_t trustSize_ = 0;
  int64_t trustCheckedAt_ = 0;
  // One question at a time: an unknown phone that comes while it is open is
  // refused, never queued behind it.
  bool questionOpen_ = false;
};
