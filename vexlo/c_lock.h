// CLock: the library's mutual exclusion (a critical section on Windows, a
// pthread mutex on Linux) and its scoped guard.
#ifndef VEXLO_C_LOCK_H
#define VEXLO_C_LOCK_H

#include <cstddef>

namespace vexlo {

class CLock {
 public:
  CLock();
  virtual ~CLock();
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  void Lock();
  void Unlock();

 private:
  // Room for the native lock object, so this header needs no system header.
  alignas(8) unsigned char native_[64];
};

class CLockGuard {
 public:
  explicit CLockGuard(CLock& lock) : lock_(lock) { lock_.Lock(); }
  ~CLockGuard() { lock_.Unlock(); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

 private:
  CLock& lock_;
};

}  // namespace vexlo

#endif  // VEXLO_C_LOCK_H
