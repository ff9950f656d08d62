// Picture requests end to end on the handler: snapshot sizes, chunk reads,
// untouched bytes, log lines, and requests from two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dispatcher.h"
#include "log_printf.h"
#include "picture_test_support.h"
#include "picture_transfer.h"
#include "screen_capture_fake.h"
#include "snapshot_encoder.h"
#include "wire.h"

namespace {

// The handler runs on two threads in the last test, so the log sink may be called from both.
std::mutex g_lines_lock;
std::vector<std::string> g_lines;

void record_line(const char* text) {
  std::lock_guard<std::mutex> lock(g_lines_lock);
  g_lines.push_back(text);
}

std::vector<std::string> take_lines() {
  std::lock_guard<std::mutex> lock(g_lines_lock);
  // Taking the lines also empties the list, so the next call returns just what was logged since.
  return std::exchange(g_lines, {});
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // Byte i is (i * 7 + seed) mod 256: seed 3 gives 3, 10, 17 and so on. The seed alone fixes the
  // content, so a reader can recompute any byte.
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed);
  return bytes;
}

// What the next snapshot request writes (empty: no file is written).
std::mutex g_next_lock;
std::vector<uint8_t> g_next_snapshot;
void write_next_snapshot() {
  std::lock_guard<std::mutex> lock(g_next_lock);
  // The bytes stay set after the write, so repeated snapshot requests produce the same file until
  // next_snapshot or TearDown changes them.
  if (!g_next_snapshot.empty()) write_whole_file(SNAPSHOT_FILE_NAME, g_next_snapshot);
}

// A 1044-byte body buffer with guard bytes behind it; the handler gets the
// payload at body offset 2, 1042 bytes long.
struct Body {
  uint8_t bytes[MAX_BODY_LENGTH];
  uint8_t guard[64];
  uint8_t* payload() { return bytes + 2; }
};

// Builds a body as the handler expects it: type in bytes 0-1 and op in bytes 2-3, both in host
// order, then the offset big-endian in bytes 4-7. The rest keeps the fill value, so a stray write
// by the handler shows up.
Body request(uint16_t op, uint32_t offset, uint8_t fill) {
  Body body;
  std::memset(body.bytes, fill, sizeof body.bytes);
  std::memset(body.guard, 0x77, sizeof body.guard);
  const uint16_t type = MSG_TYPE_PICTURE;
  std::memcpy(body.bytes, &type, 2);
  std::memcpy(body.bytes + 2, &op, 2);
  store_be32(body.bytes + 4, offset);
  return body;
}

uint16_t host16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The reply size takes the place of the request's offset, so this means something only after the
// handler has run.
uint32_t reply_size(Body& body) { return load_be32(body.bytes + 4); }

class PictureTransfer : public testing::Test {
 protected:
  void SetUp() override {
    // Drops lines left over from before this test, since g_lines outlives the fixture.
    take_lines();
    set_log_sink(record_line);
    set_snapshot_capture(write_next_snapshot);
  }
  void TearDown() override {
    set_snapshot_capture(nullptr);
    set_log_sink(nullptr);
    std::lock_guard<std::mutex> lock(g_next_lock);
    g_next_snapshot.clear();
  }
  void next_snapshot(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(g_next_lock);
    g_next_snapshot = std::move(bytes);
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the relative snapshot
  // name stays inside the private directory for the whole test.
  ScopedWorkDir dir_;
};

void expect_guard_intact(const Body& body) {
  // ASSERT_EQ returns from this helper alone; the calling test records the failure and goes on.
  for (uint8_t b : body.guard) ASSERT_EQ(b, 0x77) << "write past the body buffer";
}

TEST_F(PictureTransfer, SnapshotThenChunksUntilTheEnd) {
  const std::vector<uint8_t> file = pattern(2500, 3);
  next_snapshot(file);
  // The odd offset has no bearing on a snapshot request; it must be overwritten by the file size.
  Body snap = request(PICTURE_SNAPSHOT, 0xDEADBEEF, 0xA5);
  handle_picture_message(snap.payload());
  EXPECT_EQ(reply_size(snap), 2500u);
  for (size_t i = 8; i < MAX_BODY_LENGTH; ++i) ASSERT_EQ(snap.bytes[i], 0xA5) << "byte " << i;
  expect_guard_intact(snap);

  struct Case {
    uint32_t offset;
    uint32_t expected;
    const char* line;
  };
  // The file has 2500 bytes, so offset 2048 leaves 452, and an offset at or past the end answers
  // 0. The log line shows the offset as a signed 32-bit number, hence -1 for 0xFFFFFFFF.
  const Case cases[] = {
      {0, 1024, "请求图片:0\n"},       {1024, 1024, "请求图片:1024\n"},
      {2048, 452, "请求图片:2048\n"},  {2500, 0, "请求图片:2500\n"},
      {4000, 0, "请求图片:4000\n"},    {0x80000000u, 0, "请求图片:-2147483648\n"},
      {0xFFFFFFFFu, 0, "请求图片:-1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Body chunk = request(PICTURE_CHUNK, c.offset, 0x5C);
    handle_picture_message(chunk.payload());
    ASSERT_EQ(reply_size(chunk), c.expected);
    EXPECT_EQ(host16(chunk.bytes), MSG_TYPE_PICTURE);  // type and op untouched
    EXPECT_EQ(host16(chunk.bytes + 2), PICTURE_CHUNK);
    // Runs zero times when nothing is expected, so the huge offsets never index into file.
    for (uint32_t i = 0; i < c.expected; ++i) ASSERT_EQ(chunk.bytes[8 + i], file[c.offset + i]) << i;
    for (size_t i = 8 + c.expected; i < MAX_BODY_LENGTH; ++i) ASSERT_EQ(chunk.bytes[i], 0x5C) << i;
    expect_guard_intact(chunk);
  }
  std::vector<std::string> expected_lines = {"发起截图请求\n"};
  for (const Case& c : cases) expected_lines.push_back(c.line);
  EXPECT_EQ(take_lines(), expected_lines);
}

TEST_F(PictureTransfer, NoFileAnswersZero) {
  Body chunk = request(PICTURE_CHUNK, 0, 0x11);
  handle_picture_message(chunk.payload());
  EXPECT_EQ(reply_size(chunk), 0u);
  for (size_t i = 8; i < MAX_BODY_LENGTH; ++i) ASSERT_EQ(chunk.bytes[i], 0x11);

  // next_snapshot was not called, so the capture hook finds an empty vector and creates no file.
  Body snap = request(PICTURE_SNAPSHOT, 0x01020304, 0x22);  // a capture that wrote nothing
  handle_picture_message(snap.payload());
  EXPECT_EQ(reply_size(snap), 0u);

  EXPECT_EQ(snapshot_file_size("no-such-file.jpg"), 0u);
  uint8_t buffer[16] = {};
  EXPECT_EQ(read_snapshot_chunk(0, "no-such-file.jpg", buffer, sizeof buffer), 0u);
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"请求图片:0\n", "发起截图请求\n"}));
}

TEST_F(PictureTransfer, OtherOpsComeBackUnchangedAndUnlogged) {
  // Bytes are made ready so that an op wrongly taken for a snapshot would leave a file for the
  // last check to find.
  next_snapshot(pattern(3000, 1));
  for (uint16_t op : {0, 3, 7, 0xFFFF}) {
    SCOPED_TRACE(op);
    Body body = request(op, 1024, 0x3C);
    const Body before = body;
    handle_picture_message(body.payload());
    // Body holds nothing but byte arrays, so memcmp has no padding to trip over and covers the
    // guard as well.
    EXPECT_EQ(0, std::memcmp(&body, &before, sizeof body));
  }
  EXPECT_TRUE(take_lines().empty());
  EXPECT_FALSE(file_exists(SNAPSHOT_FILE_NAME));
}

TEST_F(PictureTransfer, NewSnapshotBetweenChunksServesTheNewFile) {
  const std::vector<uint8_t> first = pattern(2500, 1), second = pattern(3000, 99);
  next_snapshot(first);
  Body snap1 = request(PICTURE_SNAPSHOT, 0, 0);
  handle_picture_message(snap1.payload());
  Body chunk0 = request(PICTURE_CHUNK, 0, 0);
  handle_picture_message(chunk0.payload());
  ASSERT_EQ(reply_size(chunk0), 1024u);
  EXPECT_EQ(0, std::memcmp(chunk0.bytes + 8, first.data(), 1024));

  next_snapshot(second);
  Body snap2 = request(PICTURE_SNAPSHOT, 0, 0);
  handle_picture_message(snap2.payload());
  EXPECT_EQ(reply_size(snap2), 3000u);
  // Offset 2048 tells the files apart by size: the first would answer 452, the second 3000 - 2048
  // = 952.
  Body chunk2 = request(PICTURE_CHUNK, 2048, 0);
  handle_picture_message(chunk2.payload());
  ASSERT_EQ(reply_size(chunk2), 952u);
  EXPECT_EQ(0, std::memcmp(chunk2.bytes + 8, second.data() + 2048, 952));
}

// A real JPEG from a fake screen, fetched chunk by chunk through the
// dispatcher in wire form, as the phone would see it.
void snapshot_of_fake_screen() {
  std::vector<uint32_t> colours(200 * 120);
  // i % 200 is the column, so columns 0-99 get one colour and 100-199 the other.
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = (i % 200) < 100 ? 0xE02010 : 0x1030D0;
  FakeScreen screen = FakeScreen::from_rgb(200, 120, colours);
  write_bitmap_jpeg(screen);
}

TEST_F(PictureTransfer, PhoneReassemblesTheSnapshotThroughTheDispatcher) {
  // Replaces the hook set by SetUp; TearDown clears whichever is installed.
  set_snapshot_capture(snapshot_of_fake_screen);
  install_picture_handler();

  // One round trip: the body is built in network order, converted for the dispatcher, and
  // converted back before the phone's side reads it.
  auto exchange = [](uint16_t op, uint32_t offset) {
    uint8_t wire[MAX_BODY_LENGTH] = {0x00, 0x06, uint8_t(op >> 8), uint8_t(op)};
    store_be32(wire + 4, offset);
    body_to_host(wire);
    EXPECT_EQ(dispatch_message_body(wire), 1);
    body_to_network(wire);
    EXPECT_EQ(load_be16(wire), MSG_TYPE_PICTURE);
    EXPECT_EQ(load_be16(wire + 2), op);
    return std::vector<uint8_t>(wire, wire + MAX_BODY_LENGTH);
  };

  const std::vector<uint8_t> snap = exchange(PICTURE_SNAPSHOT, 0);
  const uint32_t size = load_be32(snap.data() + 4);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> received;
  // Only a reply of size 0 ends the loop. The offset moves on by what was received, so a short
  // last chunk needs no special case.
  for (uint32_t offset = 0;;) {
    const std::vector<uint8_t> reply = exchange(PICTURE_CHUNK, offset);
    const uint32_t got = load_be32(reply.data() + 4);
    ASSERT_LE(got, PICTURE_CHUNK_SIZE);
    if (got == 0) break;
    received.insert(received.end(), reply.begin() + 8, reply.begin() + 8 + got);
    offset += got;
  }
  ASSERT_EQ(received.size(), size);
  write_whole_file("received.jpg", received);
  const DecodedJpeg jpeg = decode_jpeg_file("received.jpg");
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.width, 200);
  EXPECT_EQ(jpeg.height, 120);
  // Both probes lie 80 pixels from the colour edge at column 100, where JPEG loss would blur the
  // two colours.
  EXPECT_TRUE(colour_near(jpeg.at(20, 60), 0xE02010, 12));
  EXPECT_TRUE(colour_near(jpeg.at(180, 60), 0x1030D0, 12));
  // TearDown does not touch the dispatcher, so the handler is taken out here.
  set_message_handler(MSG_TYPE_PICTURE, nullptr);
}

// A snapshot that takes its time to write, in pieces.
std::atomic<int> g_generation{0};
void slow_snapshot() {
  // Each call gets a new seed, so bytes from two snapshots can be told apart.
  const uint8_t seed = uint8_t(++g_generation);
  const std::vector<uint8_t> bytes = pattern(2048, seed);
  FILE* file = std::fopen(SNAPSHOT_FILE_NAME, "wb");
  if (!file) return;
  // Eight flushed pieces of 256 bytes with pauses between them leave the file visibly incomplete
  // for well over a millisecond.
  for (size_t done = 0; done < bytes.size(); done += 256) {
    std::fwrite(bytes.data() + done, 1, 256, file);
    std::fflush(file);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::fclose(file);
}

TEST_F(PictureTransfer, RequestsFromTwoChannelsNeverSeeAHalfWrittenFile) {
  set_snapshot_capture(slow_snapshot);
  // Taken before the thread starts, so a complete file exists by the first chunk read.
  Body first = request(PICTURE_SNAPSHOT, 0, 0);
  handle_picture_message(first.payload());
  ASSERT_EQ(reply_size(first), 2048u);

  std::atomic<bool> stop{false};
  std::thread snapshots([&] {
    for (int i = 0; i < 30; ++i) {
      Body snap = request(PICTURE_SNAPSHOT, 0, 0);
      handle_picture_message(snap.payload());
      // EXPECT rather than ASSERT: an early return from this lambda would skip stop = true and
      // leave the reading loop running forever.
      EXPECT_EQ(reply_size(snap), 2048u);
    }
    stop = true;
  });
  int reads = 0, short_reads = 0, mixed_reads = 0;
  while (!stop) {
    // Asks for the second half of the 2048 bytes, which is written last, so a read during a write
    // would come back short.
    Body chunk = request(PICTURE_CHUNK, 1024, 0);
    handle_picture_message(chunk.payload());
    ++reads;
    if (reply_size(chunk) != 1024u) {
      ++short_reads;
      continue;
    }
    // All 1024 bytes from one generation of the file.
    const uint8_t seed = uint8_t(chunk.bytes[8] - uint8_t(1024 * 7));
    // The seed was recovered from the first byte: 1024 * 7 = 7168 is 28 * 256, so that byte equals
    // the seed itself. A later byte that does not fit the same seed came from another snapshot.
    for (size_t i = 0; i < 1024; ++i) {
      if (chunk.bytes[8 + i] != uint8_t((1024 + i) * 7 + seed)) {
        ++mixed_reads;
        break;
      }
    }
  }
  snapshots.join();
  // Without a single read the two zero counts below would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(short_reads, 0) << "of " << reads;
  EXPECT_EQ(mixed_reads, 0) << "of " << reads;
}

}  // namespace
