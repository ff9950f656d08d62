#include "picture_transfer.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "dispatcher.h"
#include "log_printf.h"
#include "screen_capture.h"
#include "snapshot_encoder.h"
#include "wire.h"

namespace {

// The control connection and the datagram channel may both deliver picture
// requests; one snapshot file means one request at a time.
std::mutex g_picture_lock;
std::atomic<SnapshotCapture> g_capture{nullptr};

constexpr size_t kSizeOffset = 2;  // `offset` in requests, `size` in replies
constexpr size_t kDataOffset = 6;

// Opens the snapshot for reading only when it is a plain file: a folder in its
// place opens on Linux, and its end lies at LLONG_MAX on ext4, which would be
// announced as a 4 GiB picture; a FIFO would hold the request forever.
FILE* open_snapshot(const char* file_name) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file_name, error)) return nullptr;
  return std::fopen(file_name, "rb");
}

}  // namespace

void set_snapshot_capture(SnapshotCapture capture) { g_capture.store(capture); }

uint32_t snapshot_file_size(const char* file_name) {
  FILE* file = open_snapshot(file_name);
  if (!file) return 0;
  uint32_t size = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    if (end > 0) size = uint32_t(end);
  }
  std::fclose(file);
  return size;
}

uint32_t read_snapshot_chunk(uint32_t offset, const char* file_name, uint8_t* destination,
                             uint32_t count) {
  FILE* file = open_snapshot(file_name);
  if (!file) return 0;
  // One chunk per open: the stream's own buffer would cost a size query and
  // a read of 4 KiB ahead that the close throws away.
  std::setvbuf(file, nullptr, _IONBF, 0);
  size_t got = 0;
  // An offset that a long cannot hold lies past the end of any snapshot.
  if (offset <= uint32_t(LONG_MAX) && std::fseek(file, long(offset), SEEK_SET) == 0) {
    got = std::fread(destination, 1, count, file);
  }
  std::fclose(file);
  return uint32_t(got);
}

void handle_picture_message(uint8_t* payload) {
  std::lock_guard<std::mutex> lock(g_picture_lock);
  uint16_t op;  // already in host order
  std::memcpy(&op, payload, sizeof op);
  if (op == PICTURE_SNAPSHOT) {
    LogPrintf("发起截图请求\n");
    SnapshotCapture capture = g_capture.load();
    (capture ? capture : capture_desktop_snapshot)();
    store_be32(payload + kSizeOffset, snapshot_file_size(SNAPSHOT_FILE_NAME));
  } else if (op == PICTURE_CHUNK) {
    const uint32_t offset = load_be32(payload + kSizeOffset);
    LogPrintf("请求图片:%d\n", int(int32_t(offset)));
    // data ends at payload byte 1030, inside the 1042 bytes the body leaves.
    const uint32_t got = read_snapshot_chunk(offset, SNAPSHOT_FILE_NAME, payload + kDataOffset,
                                             uint32_t(PICTURE_CHUNK_SIZE));
    store_be32(payload + kSizeOffset, got);
  }
}

void install_picture_handler() { set_message_handler(MSG_TYPE_PICTURE, handle_picture_message); }
