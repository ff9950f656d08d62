/*
 * Names the file in the config folder and takes an exclusive lock that other threads and processes
 * honour. The constructor locks a separate file, the given path plus .lock, and notes in held_
 * whether it succeeded; the destructor unlocks and closes.
 */
#include <string>

#include <windows.h>

#include "config_folder.h"
#include "trust_file.h"

std::filesystem::path default_trust_file() {
  const std::filesystem::path folder = config_folder();
  if (folder.empty()) return {};
  return folder / L"trusted-phones.txt";
}

// LockFileEx locks belong to the handle, so two threads of one process
// exclude each other as two processes do.
TrustFileLock::TrustFileLock(const std::filesystem::path& path) {
  std::filesystem::path lock_path = path;
  lock_path += L".lock";
  HANDLE file = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<intptr_t>(file);
  // Zeroed, it starts the range at offset 0. The destructor must unlock this same one-byte range,
  // which need not exist in the file.
  OVERLAPPED whole{};
  held_ = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole) != 0;
}

TrustFileLock::~TrustFileLock() {
  if (handle_ == -1) return;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  if (held_) {
    OVERLAPPED whole{};
    ::UnlockFileEx(file, 0, 1, 0, &whole);
  }
  ::CloseHandle(file);
}
