#include "platform.h"

#include <windows.h>
#include <share.h>

#include "c_lock.h"

namespace vexlo {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "CLock storage too small");

static CRITICAL_SECTION* Native(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

CLock::CLock() { InitializeCriticalSection(Native(native_)); }
CLock::~CLock() { DeleteCriticalSection(Native(native_)); }
void CLock::Lock() { EnterCriticalSection(Native(native_)); }
void CLock::Unlock() { LeaveCriticalSection(Native(native_)); }

LocalTime CurrentLocalTime() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LocalTime{t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

unsigned long CurrentThreadId() { return GetCurrentThreadId(); }

std::FILE* OpenSharedForAppend(const char* path) { return _fsopen(path, "a", _SH_DENYNO); }

void SleepMilliseconds(uint32_t ms) {
  if (ms != 0) Sleep(ms);
}

}  // namespace vexlo
