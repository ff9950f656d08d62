// The few system services the library's portable code needs besides CLock.
#ifndef VEXLO_PLATFORM_H
#define VEXLO_PLATFORM_H

#include <cstdint>
#include <cstdio>

namespace vexlo {

struct LocalTime {
  int month, day, hour, minute, second, millisecond;
};

LocalTime CurrentLocalTime();
// The system's id of the calling thread.
unsigned long CurrentThreadId();
// Opens `path` for appending in text mode, readable and writable by other
// openers at the same time; null when it cannot be opened.
std::FILE* OpenSharedForAppend(const char* path);
// The same, with the file emptied first.
std::FILE* OpenSharedEmptied(const char* path);
// The position of `stream` in bytes (its size, for a stream appending at the
// end); -1 when the stream has none, as a pipe or device.
int64_t StreamPosition(std::FILE* stream);
// Bytes a text stream of OpenSharedForAppend writes for each '\n' (2 where
// it writes CR LF), so that a writer can count the file's size itself.
extern const int kStreamLineEndBytes;
// Renames the file `from` to `to`, replacing a file of that name; false when
// that cannot be done. Files of the same folder only; neither may be open here.
bool RenameOver(const char* from, const char* to);
// Sleeps the calling thread; 0 returns at once.
void SleepMilliseconds(uint32_t ms);

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_H
