// Picture requests against a small snapshot file in a private folder:
// handle_picture_message, as the dispatcher calls it, between changes to the
// file (rewritten at another size, emptied, deleted, replaced by a folder).
//
// Input: a run of steps, each [step:1][argument bytes]:
//   0: the file is rewritten with [size:2] bytes of a pattern
//   1: the file is deleted          2: a folder takes its place
//   3: the file is emptied          4: the next snapshot writes [size:2] bytes
//   5: the next snapshot fails (leaves the file as it is)
//   other: a request body [length:1][bytes], after the type 6, zero-extended
//
// Checked: a snapshot answers the size of the file it leaves, 0 when there is
// no readable file; a chunk request answers the file's bytes at its offset
// (0 to 1024 of them, none at or past the end or without a readable file) and
// leaves the rest of the body as received; any other op comes back unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include "picture_transfer.h"
#include "snapshot_encoder.h"
#include "wire.h"

namespace fs = std::filesystem;

namespace {

fs::path g_folder;

enum class FileState { Absent, File, Folder };
FileState g_state = FileState::Absent;
std::vector<uint8_t> g_content;

bool g_capture_writes = true;
size_t g_capture_size = 0;

void remove_snapshot() {
  std::error_code ignored;
  fs::remove_all(SNAPSHOT_FILE_NAME, ignored);
  g_state = FileState::Absent;
  std::vector<uint8_t>().swap(g_content);  // an input leaves nothing allocated behind
}

void write_snapshot(size_t size, uint8_t seed) {
  remove_snapshot();
  g_content.resize(size);
  for (size_t i = 0; i < size; ++i) g_content[i] = uint8_t(i * 7 + seed + (i >> 8));
  FILE* f = std::fopen(SNAPSHOT_FILE_NAME, "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(g_content.data(), 1, size, f) == size);
  std::fclose(f);
  g_state = FileState::File;
}

// Stands in for the desktop capture: replaces the file as the encoder does.
void fake_capture() {
  if (g_capture_writes) write_snapshot(g_capture_size, uint8_t(g_capture_size));
}

void remove_folder() {
  std::error_code ignored;
  fs::current_path(g_folder.parent_path(), ignored);
  fs::remove_all(g_folder, ignored);
}

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint16_t word() { return uint16_t((byte() << 8) | byte()); }
};

void request(Reader& in) {
  std::vector<uint8_t> body(MAX_BODY_LENGTH, 0);
  body[0] = 0x00;
  body[1] = 0x06;
  size_t length = std::min<size_t>(in.byte(), in.size - in.at);
  std::memcpy(body.data() + 2, in.data + in.at, length);
  in.at += length;
  body_to_host(body.data());
  const std::vector<uint8_t> sent = body;

  uint8_t* payload = body.data() + 2;
  uint16_t op;
  std::memcpy(&op, payload, 2);
  handle_picture_message(payload);

  const size_t file_size = g_state == FileState::File ? g_content.size() : 0;
  if (op == PICTURE_SNAPSHOT) {
    FUZZ_CHECK(load_be32(payload + 2) == file_size);
    FUZZ_CHECK(std::equal(body.begin() + 8, body.end(), sent.begin() + 8));
  } else if (op == PICTURE_CHUNK) {
    const uint32_t offset = load_be32(sent.data() + 4);
    const size_t n = offset < file_size ? std::min<size_t>(PICTURE_CHUNK_SIZE, file_size - offset) : 0;
    FUZZ_CHECK(load_be32(payload + 2) == n);
    FUZZ_CHECK(n == 0 || std::memcmp(body.data() + 8, g_content.data() + offset, n) == 0);
    FUZZ_CHECK(std::equal(body.begin() + 8 + long(n), body.end(), sent.begin() + 8 + long(n)));
  } else {
    FUZZ_CHECK(body == sent);
  }
  FUZZ_CHECK(body[0] == sent[0] && body[1] == sent[1] && payload[0] == sent[2] && payload[1] == sent[3]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_program_sinks();
  std::string pattern = (fs::temp_directory_path() / "tavix-fuzz-picture-XXXXXX").string();
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  g_folder = pattern;
  fs::current_path(g_folder);
  std::atexit(remove_folder);
  set_snapshot_capture(fake_capture);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  remove_snapshot();
  g_capture_writes = true;
  g_capture_size = 0;
  Reader in{data, size};
  while (in.more()) {
    switch (uint8_t step = in.byte(); step % 16) {
      case 0:
        write_snapshot(in.word() % 6000, step);
        break;
      case 1:
        remove_snapshot();
        break;
      case 2:
        remove_snapshot();
        fs::create_directory(SNAPSHOT_FILE_NAME);
        g_state = FileState::Folder;
        break;
      case 3:
        write_snapshot(0, 0);
        break;
      case 4:
        g_capture_writes = true;
        g_capture_size = in.word() % 6000;
        break;
      case 5:
        g_capture_writes = false;
        break;
      default:
        request(in);
        break;
    }
  }
  remove_snapshot();
  return 0;
}
