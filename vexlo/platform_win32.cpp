/*
 * Maps the same services onto critical sections, the C runtime's shared opens and Win32 calls for
 * time, renaming and sleeping.
 */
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
// A critical section may be entered again by its owner, needing one leave per entry.
void CLock::Lock() { EnterCriticalSection(Native(native_)); }
void CLock::Unlock() { LeaveCriticalSection(Native(native_)); }

LocalTime CurrentLocalTime() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LocalTime{t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

unsigned long CurrentThreadId() { return GetCurrentThreadId(); }

std::FILE* OpenSharedForAppend(const char* path) { return _fsopen(path, "a", _SH_DENYNO); }

std::FILE* OpenSharedEmptied(const char* path) { return _fsopen(path, "w", _SH_DENYNO); }

const int kStreamLineEndBytes = 2;  // text mode: CR LF

int64_t StreamPosition(std::FILE* stream) {
  // long has 32 bits on Windows, so plain ftell could not report positions past 2 GB.
  const __int64 at = _ftelli64(stream);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

// The C library's rename refuses an existing target here.
bool RenameOver(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

void SleepMilliseconds(uint32_t ms) {
  // Sleep(0) would still give up the time slice, so 0 skips the call.
  if (ms != 0) Sleep(ms);
}

}  // namespace vexlo
