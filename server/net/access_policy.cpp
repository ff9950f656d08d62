#include "access_policy.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "address_class.h"
#include "config_folder.h"
#include "log_printf.h"

namespace {

constexpr int64_t kRefusalLogGapMs = 60000;
// Addresses whose refusal is remembered for the once-a-minute rule; a flood
// of new addresses cannot grow the table past this.
constexpr size_t kRefusalTableLimit = 1024;
constexpr size_t kNameTableLimit = 256;
// A datagram looks at the trust file at most this often.
constexpr int64_t kTrustCheckGapMs = 1000;

int64_t steady_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* door_text(AccessDoor door) {
  switch (door) {
    case AccessDoor::discovery: return "搜索请求";
    case AccessDoor::control: return "控制连接";
    case AccessDoor::datagram: return "UDP数据";
    case AccessDoor::web: return "网页请求";
    case AccessDoor::dsu: return "DSU请求";
  }
  return "";
}

// Tables are keyed by one spelling of each address.
std::string address_key(const char* address) {
  std::string key = canonical_address(address);
  return key.empty() && address ? std::string(address) : key;
}

// Refused addresses remembered at once; a refusal takes a question each, so
// this is reached only over a long run, and then expired ones go first.
constexpr size_t kRefusalMemoryLimit = 256;

std::string path_text(const std::filesystem::path& path) {
  try {
    return path.string();
  } catch (...) {
    return "?";
  }
}

}  // namespace

bool parse_access_mode(const char* text, AccessMode* mode) {
  if (!text) return false;
  if (std::strcmp(text, "lan") == 0) *mode = AccessMode::lan;
  else if (std::strcmp(text, "paired") == 0) *mode = AccessMode::paired;
  else if (std::strcmp(text, "any") == 0) *mode = AccessMode::any;
  else return false;
  return true;
}

const char* access_mode_name(AccessMode mode) {
  switch (mode) {
    case AccessMode::lan: return "lan";
    case AccessMode::paired: return "paired";
    case AccessMode::any: return "any";
  }
  return "";
}

const char* access_mode_summary(AccessMode mode) {
  switch (mode) {
    case AccessMode::lan: return "只接受局域网";
    case AccessMode::paired: return "只接受已允许的手机";
    case AccessMode::any: return "接受任何地址";
  }
  return "";
}

void AccessPolicy::set_mode(AccessMode mode) {
  std::lock_guard<std::mutex> g(lock_);
  mode_ = mode;
}

AccessMode AccessPolicy::mode() const {
  std::lock_guard<std::mutex> g(lock_);
  return mode_;
}

void AccessPolicy::set_trust_file(std::filesystem::path path) {
  std::lock_guard<std::mutex> g(lock_);
  trustFile_ = std::move(path);
  trustLoaded_ = false;
}

void AccessPolicy::set_approver(PhoneApprover approver, void* context) {
  std::lock_guard<std::mutex> g(lock_);
  approver_ = approver;
  approverContext_ = context;
}

void AccessPolicy::set_approval_timeout_ms(int ms) {
  std::lock_guard<std::mutex> g(lock_);
  approvalTimeoutMs_ = ms;
}

void AccessPolicy::set_refusal_memory_ms(int ms) {
  std::lock_guard<std::mutex> g(lock_);
  refusalMemoryMs_ = ms;
}

void AccessPolicy::set_clock(int64_t (*now_ms)()) {
  std::lock_guard<std::mutex> g(lock_);
  clock_ = now_ms;
}

int64_t AccessPolicy::now() const { return clock_ ? clock_() : steady_now(); }

void AccessPolicy::log_refused(AccessDoor door, const char* address, const char* why) {
  {
    std::lock_guard<std::mutex> g(lock_);
    const int64_t t = now();
    auto found = refusedLogged_.find(address);
    if (found != refusedLogged_.end() && t - found->second < kRefusalLogGapMs) return;
    if (found == refusedLogged_.end() && refusedLogged_.size() >= kRefusalTableLimit) {
      for (auto it = refusedLogged_.begin(); it != refusedLogged_.end();)
        it = t - it->second >= kRefusalLogGapMs ? refusedLogged_.erase(it) : std::next(it);
      // Still full of fresh addresses: a flood; stay quiet about the rest.
      if (refusedLogged_.size() >= kRefusalTableLimit) return;
    }
    refusedLogged_[address] = t;
  }
  LogPrintf("已拒绝%s的%s(访问策略%s: %s)\n", address, door_text(door), access_mode_name(mode()), why);
}

bool AccessPolicy::admits(AccessDoor door, const char* address) {
  if (mode() == AccessMode::any) return true;
  if (is_local_network_address(address)) return true;
  log_refused(door, address ? address : "?", "不是局域网地址");
  return false;
}

void AccessPolicy::note_phone_name(const char* address, const char* name) {
  const std::string key = address_key(address);
  std::lock_guard<std::mutex> g(lock_);
  if (names_.size() >= kNameTableLimit && names_.find(key) == names_.end()) names_.clear();
  names_[key] = name;
}

void AccessPolicy::refresh_trusted(bool force) {
  const int64_t t = now();
  if (!force && trustLoaded_ && t - trustCheckedAt_ < kTrustCheckGapMs) return;
  trustCheckedAt_ = t;
  if (trustFile_.empty()) {
    remembered_.clear();
    trustLoaded_ = true;
    return;
  }
  std::error_code ec;
  const auto stamp = std::filesystem::last_write_time(trustFile_, ec);
  if (ec) {
    // No file (yet): nobody is remembered.
    remembered_.clear();
    trustLoaded_ = true;
    return;
  }
  const uintmax_t size = std::filesystem::file_size(trustFile_, ec);
  if (trustLoaded_ && stamp == trustStamp_ && size == trustSize_) return;
  std::string text;
  if (!read_text_file(trustFile_, &text)) return;  // keep what was known; try again later
  int damaged = 0;
  int first = 0;
  remembered_ = parse_trusted_phones(text, &damaged, &first);
  trustStamp_ = stamp;
  trustSize_ = size;
  trustLoaded_ = true;
  if (damaged > 0)
    LogPrintf("信任文件%s有%d行无法识别(第%d行起), 已忽略\n", path_text(trustFile_).c_str(), damaged, first);
}

bool AccessPolicy::approved_address(const std::string& address) {
  for (const auto& list : {&remembered_, &approvedNow_})
    for (const auto& phone : *list)
      if (same_address(phone.address, address)) return true;
  return !holder_.empty() && same_address(holder_, address);
}

ControlVerdict AccessPolicy::check_control(const char* address) {
  if (mode() != AccessMode::paired) return ControlVerdict::serve;
  const std::string key = address_key(address);
  const char* why;
  {
    std::lock_guard<std::mutex> g(lock_);
    std::string name;
    auto known = names_.find(key);
    if (known != names_.end()) name = known->second;
    // The trust file first: a phone added with --trust after a refusal is in.
    refresh_trusted(true);
    if (trusts_phone(remembered_, key, name) || trusts_phone(approvedNow_, key, name)) return ControlVerdict::serve;
    auto refused = refusedAt_.find(key);
    if (refused != refusedAt_.end() && now() - refused->second < refusalMemoryMs_) {
      why = "不久前未获允许";
    } else if (questionOpen_) {
      why = "正在询问是否允许另一部手机";
    } else {
      questionOpen_ = true;
      return ControlVerdict::ask;
    }
  }
  log_refused(AccessDoor::control, key.c_str(), why);
  return ControlVerdict::refuse;
}

void AccessPolicy::drop_question() {
  std::lock_guard<std::mutex> g(lock_);
  questionOpen_ = false;
}

bool AccessPolicy::ask_about(const char* address) {
  const std::string key = address_key(address);
  std::string name;
  PhoneApprover approver;
  void* approver_context;
  int timeout;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto known = names_.find(key);
    if (known != names_.end()) name = known->second;
    approver = approver_;
    approver_context = approverContext_;
    timeout = approvalTimeoutMs_;
  }
  const ApprovalAnswer answer =
      approver ? approver(approver_context, name.c_str(), address, timeout) : ApprovalAnswer::refuse;
  if (answer == ApprovalAnswer::refuse) {
    {
      std::lock_guard<std::mutex> g(lock_);
      const int64_t t = now();
      if (refusedAt_.size() >= kRefusalMemoryLimit && refusedAt_.find(key) == refusedAt_.end()) {
        for (auto it = refusedAt_.begin(); it != refusedAt_.end();)
          it = t - it->second >= refusalMemoryMs_ ? refusedAt_.erase(it) : std::next(it);
        if (refusedAt_.size() >= kRefusalMemoryLimit) refusedAt_.erase(refusedAt_.begin());
      }
      refusedAt_[key] = t;
      questionOpen_ = false;
    }
    LogPrintf("手机“%s”(%s)未获允许, 连接已拒绝\n", name.c_str(), address);
    return false;
  }
  TrustedPhone phone{key, name, false};
  std::filesystem::path file;
  {
    std::lock_guard<std::mutex> g(lock_);
    approvedNow_.push_back(phone);
    refusedAt_.erase(key);
    file = trustFile_;
  }
  if (answer == ApprovalAnswer::always) {
    if (!file.empty() && add_trusted_phone(file, phone))
      LogPrintf("已允许并记住手机“%s”(%s)\n", name.c_str(), address);
    else
      LogPrintf("已允许手机“%s”(%s), 但无法写入信任文件%s\n", name.c_str(), address, path_text(file).c_str());
  } else {
    LogPrintf("已允许手机“%s”(%s)\n", name.c_str(), address);
  }
  // Closed only now: the file holds the phone before the next question.
  drop_question();
  return true;
}

bool AccessPolicy::approve_control(const char* address) {
  switch (check_control(address)) {
    case ControlVerdict::serve: return true;
    case ControlVerdict::refuse: return false;
    case ControlVerdict::ask: return ask_about(address);
  }
  return false;
}

void AccessPolicy::set_holder(const char* address) {
  std::lock_guard<std::mutex> g(lock_);
  holder_ = address ? address : "";
}

bool AccessPolicy::admits_datagram(const char* address) {
  if (!admits(AccessDoor::datagram, address)) return false;
  if (mode() != AccessMode::paired) return true;
  bool approved;
  {
    std::lock_guard<std::mutex> g(lock_);
    refresh_trusted(false);
    approved = approved_address(address);
  }
  if (!approved) log_refused(AccessDoor::datagram, address, "不是已允许的手机");
  return approved;
}
