// Soak and fault tests against the real tavix-server process over loopback:
// thousands of connections, floods of datagrams and discovery queries, key
// repeat requests without end, a phone that stops reading, and a snapshot
// file that goes away. Each test checks that the server keeps serving and
// that its threads, descriptors and resident memory come back to where they
// were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datagram_channel.h"
#include "phone_client.h"
#include "phone_side.h"
#include "server_process.h"
#include "wire.h"

namespace fs = std::filesystem;

namespace soak {
namespace {

// Resident memory may move by this much across a soak (allocator caches and
// thread stacks that were already warm); a leak per cycle shows far above it.
constexpr long kResidentMarginKib = 1024;

// Under ASan freed memory sits in quarantine, so resident memory says nothing
// about leaks there (LeakSanitizer does that job at the server's exit).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMeaningful = false;
#else
constexpr bool kResidentMeaningful = true;
#endif
#else
constexpr bool kResidentMeaningful = true;
#endif

constexpr uint16_t JOY_X = 1, JOY_Y = 2, JOY_Z = 3;

class Soak : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    idle_threads = server.threads();
    idle_descriptors = server.descriptors();
    ASSERT_GT(idle_threads, 0);
  }

  void TearDown() override { EXPECT_TRUE(server.stop()); }

  // Threads and descriptors back to their idle counts.
  testing::AssertionResult back_to_idle(int ms = 3000) {
    if (wait_until([&] { return server.threads() == idle_threads && server.descriptors() == idle_descriptors; }, ms))
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << "threads " << server.threads() << " (idle " << idle_threads
                                       << "), descriptors " << server.descriptors() << " (idle "
                                       << idle_descriptors << ")";
  }

  testing::AssertionResult resident_within_margin(long before) {
    long after = server.resident_kib();
    RecordProperty("resident_kib_before", int(before));
    RecordProperty("resident_kib_after", int(after));
    if (!kResidentMeaningful || (before > 0 && after > 0 && after - before <= kResidentMarginKib))
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << "VmRSS " << before << " kB before, " << after << " kB after";
  }

  ServerProcess server;
  int idle_threads = 0;
  int idle_descriptors = 0;
};

// New lines of the library log "qzvlog.log" that record a field update
// ("MakeMSG Name JOY_X  val:0x5"), read as the file grows.
class FieldUpdates {
 public:
  struct Update {
    std::string field;
    unsigned value;
  };

  explicit FieldUpdates(const fs::path& file) : file_(file) {
    std::ifstream in(file_, std::ios::binary | std::ios::ate);
    offset_ = in ? size_t(in.tellg()) : 0;
  }

  // Reads what was appended; returns the number of updates now known.
  size_t poll() {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(std::streamoff(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    pending_ += chunk;
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      size_t at = line.find("MakeMSG Name ");
      if (at == std::string::npos) continue;
      char field[32] = {};
      unsigned value = 0;
      if (std::sscanf(line.c_str() + at, "MakeMSG Name %31s val:0x%x", field, &value) == 2)
        updates_.push_back({field, value});
    }
    return updates_.size();
  }

  const std::vector<Update>& updates() const { return updates_; }

 private:
  fs::path file_;
  size_t offset_ = 0;
  std::string pending_;
  std::vector<Update> updates_;
};

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

// A frame whose header says `body_length` and `sequence`, carrying `body`,
// padded with random bytes to `total` bytes.
std::vector<uint8_t> datagram(std::mt19937& rng, const std::vector<uint8_t>& body, uint32_t body_length,
                              uint32_t sequence, size_t total) {
  std::vector<uint8_t> d(PACKET_HEADER_SIZE);
  header_to_wire(PacketHeader{PACKET_MAGIC, body_length, sequence}, d.data());
  d.insert(d.end(), body.begin(), body.end());
  if (d.size() < total) {
    auto pad = random_bytes(rng, total - d.size());
    d.insert(d.end(), pad.begin(), pad.end());
  }
  d.resize(total);
  return d;
}

// A message that must never be dispatched: a pad message setting JOY_Z, which
// nothing valid in these tests touches.
const std::vector<uint8_t>& forbidden_body() {
  static const std::vector<uint8_t> body = phone::pad_body(JOY_Z, 0x55, PAD_NO_INPUT, 0);
  return body;
}

// ---------------------------------------------------------------------------

TEST_F(Soak, TwoThousandConnectionsTurnedAwayOrAbandonedMidFrame) {
  std::mt19937 rng(7);
  int turned_away_failures = 0, admission_failures = 0, first_phone_failures = 0;

  auto turned_away_while = [&](int first, int cycles) {
    for (int i = 0; i < cycles; ++i) {
      Fd second = tcp_connect(server.tcp_port());
      if (!second.valid() || !closed_by_server(second.get(), 2000)) ++turned_away_failures;
      if (i % 100 == 99 && echo(first, uint32_t(i)) != ReadResult::Ok) ++first_phone_failures;
    }
  };
  // Admitted, then gone in the middle of a frame: inside the header or the body.
  auto abandon_frames = [&](int cycles) {
    for (int i = 0; i < cycles; ++i) {
      Fd phone = admitted_phone(server.tcp_port());
      if (!phone.valid()) {
        ++admission_failures;
        continue;
      }
      const uint32_t length = 2 + rng() % (MAX_BODY_LENGTH - 1);
      std::vector<uint8_t> frame = datagram(rng, {0x00, 0x04}, length, 0, PACKET_HEADER_SIZE + length);
      frame.resize(i % 2 ? 1 + rng() % (PACKET_HEADER_SIZE - 1) : PACKET_HEADER_SIZE + rng() % length);
      send_all(phone.get(), frame);
      if (i % 4 < 2) phone.abort(); else phone.reset();
    }
  };

  // Warm up the allocator and the thread stacks before the baseline.
  {
    Fd first = admitted_phone(server.tcp_port());
    ASSERT_TRUE(first.valid());
    turned_away_while(first.get(), 20);
  }
  abandon_frames(20);
  ASSERT_TRUE(back_to_idle());
  const long resident = server.resident_kib();

  {
    Fd first = admitted_phone(server.tcp_port());
    ASSERT_TRUE(first.valid());
    turned_away_while(first.get(), 1000);
    EXPECT_EQ(echo(first.get(), 0xF1F2F3F4), ReadResult::Ok);
  }
  abandon_frames(1000);
  EXPECT_EQ(turned_away_failures, 0) << "second phones not turned away at once";
  EXPECT_EQ(first_phone_failures, 0) << "the admitted phone stopped being served";
  EXPECT_EQ(admission_failures, 0) << "phones not admitted after the previous one left";

  EXPECT_TRUE(back_to_idle());
  {
    Fd phone = admitted_phone(server.tcp_port());
    ASSERT_TRUE(phone.valid());
    EXPECT_EQ(echo(phone.get(), 0xABCDEF01), ReadResult::Ok);
  }
  EXPECT_TRUE(back_to_idle());
  EXPECT_TRUE(resident_within_margin(resident));
}

// ---------------------------------------------------------------------------

TEST_F(Soak, TwoHundredThousandDatagramsDispatchOnlyTheValidOnes) {
  constexpr int kDatagrams = 200000;
  constexpr int kValidEvery = 50;  // and the sender waits for each to show: the pacing
  std::mt19937 rng(11);
  Fd sender = udp_socket();
  ASSERT_TRUE(sender.valid());
  const uint16_t port = server.udp_port();

  // Numbering restarts at 0 on a fresh server; each valid message k carries
  // k in its two field values: JOY_X = k % 128, JOY_Y = k / 128.
  auto valid_body = [](int k) { return phone::pad_body(JOY_X, uint16_t(k % 128), JOY_Y, uint16_t(k / 128)); };
  uint32_t sequence = 0;
  auto send_valid = [&](int k) {
    sequence += 1 + rng() % 3;
    auto body = valid_body(k);
    return udp_send(sender.get(), datagram(rng, body, uint32_t(body.size()), sequence, PACKET_HEADER_SIZE + body.size()), port);
  };

  // Warm-up, then the baseline.
  FieldUpdates warm(server.folder() / "qzvlog.log");
  ASSERT_TRUE(send_valid(0));
  ASSERT_TRUE(wait_until([&] { return warm.poll() >= 2; }, 3000));
  const long resident = server.resident_kib();
  const uint64_t drops_before = server.udp_drops(port);
  const size_t output_before = server.output().size();

  FieldUpdates updates(server.folder() / "qzvlog.log");
  size_t receive_errors = 0, header_errors = 0, size_errors = 0;
  int valid_sent = 0, valid_late = 0;
  for (int i = 1; i <= kDatagrams; ++i) {
    if (i % kValidEvery == 0) {
      ASSERT_TRUE(send_valid(++valid_sent));
      const size_t want = size_t(valid_sent) * 2;
      if (!wait_until([&] { return updates.poll() >= want; }, 2000)) ++valid_late;
      continue;
    }
    const size_t length = rng() % 1501;
    std::vector<uint8_t> d;
    if (length == 0 || length > DATAGRAM_BUFFER_SIZE) {
      // Too long for the channel (or empty), with a fresh sequence number.
      const auto& body = forbidden_body();
      d = length ? datagram(rng, body, uint32_t(body.size()), sequence + 1, length) : std::vector<uint8_t>();
      ++receive_errors;
    } else if (length < PACKET_HEADER_SIZE + forbidden_body().size()) {
      // Shorter than a header, or without the magic.
      d = random_bytes(rng, length);
      if (length >= 4 && load_be32(d.data()) == PACKET_MAGIC) d[0] ^= 0xFF;
      ++header_errors;
    } else {
      const auto& body = forbidden_body();
      switch (rng() % 4) {
        case 0:  // anything but the magic
          d = random_bytes(rng, length);
          if (load_be32(d.data()) == PACKET_MAGIC) d[0] ^= 0xFF;
          ++header_errors;
          break;
        case 1:  // a body length above the channel's 1012
          d = datagram(rng, body, MAX_DATAGRAM_BODY + 1 + rng() % 100000, sequence + 1, length);
          ++size_errors;
          break;
        case 2:  // a body length beyond the bytes that arrived
          d = datagram(rng, body, uint32_t(length - PACKET_HEADER_SIZE + 1 + rng() % 64), sequence + 1, length);
          ++size_errors;
          break;
        default:  // a sequence number already used (stale or repeated)
          d = datagram(rng, body, uint32_t(body.size()), 1 + rng() % sequence, length);
          break;
      }
    }
    ASSERT_TRUE(udp_send(sender.get(), d, port)) << "datagram " << i << " of " << d.size() << " bytes";
  }
  wait_until([&] { return updates.poll() >= size_t(valid_sent) * 2; }, 3000);
  const uint64_t drops = server.udp_drops(port) - drops_before;

  // Decode: each valid message shows as JOY_X then JOY_Y; anything else is a
  // dispatch that should not have happened.
  std::vector<int> seen;
  std::vector<std::string> strays;
  const auto& u = updates.updates();
  for (size_t i = 0; i < u.size(); ++i) {
    if (u[i].field == "JOY_X" && i + 1 < u.size() && u[i + 1].field == "JOY_Y") {
      seen.push_back(int(u[i].value + 128 * u[i + 1].value));
      ++i;
    } else {
      strays.push_back(u[i].field + "=" + std::to_string(u[i].value));
    }
  }
  EXPECT_TRUE(strays.empty()) << strays.size() << " updates from invalid datagrams, first " << strays.front();
  // In order, no repeats, nothing made up; every one that arrived.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) &&
              std::adjacent_find(seen.begin(), seen.end()) == seen.end());
  EXPECT_TRUE(seen.empty() || (seen.front() >= 1 && seen.back() <= valid_sent));
  EXPECT_GE(seen.size() + drops, size_t(valid_sent)) << "valid datagrams lost beyond the kernel's drops";
  if (drops == 0) {
    EXPECT_EQ(seen.size(), size_t(valid_sent));
  }

  if (drops == 0) {
    // Every invalid datagram reached the channel and was refused for its reason.
    const std::string out = server.output().substr(output_before);
    EXPECT_EQ(count_of(out, "UDP接收错误"), receive_errors);
    EXPECT_EQ(count_of(out, "数据包头部错误"), header_errors);
    EXPECT_EQ(count_of(out, "数据包大小错误"), size_errors);
  }
  RecordProperty("kernel_drops", int(drops));
  RecordProperty("valid_late", valid_late);
  EXPECT_TRUE(back_to_idle());
  EXPECT_TRUE(resident_within_margin(resident));
}

// ---------------------------------------------------------------------------

TEST_F(Soak, TenThousandDiscoveryDatagramsAnswerOnlyValidQueries) {
  constexpr int kDatagrams = 10000;
  constexpr int kValidEvery = 20;
  std::mt19937 rng(13);
  Fd phone = udp_socket();
  ASSERT_TRUE(phone.valid());
  const uint16_t port = server.discovery_port();
  const auto query = phone::discovery_query("soak-phone");
  const std::vector<uint8_t> valid(query.begin(), query.end());
  uint8_t answer[1600];

  const long resident = server.resident_kib();
  const uint64_t drops_before = server.udp_drops(port);
  const size_t output_before = server.output().size();
  int valid_sent = 0, answers = 0, wrong_answers = 0;
  size_t format_errors = 0;

  for (int i = 1; i <= kDatagrams; ++i) {
    if (i % kValidEvery == 0) {
      ASSERT_TRUE(udp_send(phone.get(), valid, port));
      ++valid_sent;
      int n = udp_receive(phone.get(), answer, sizeof answer, 2000);
      if (n >= 0) {
        ++answers;
        phone::ServerInfo info;
        if (!phone::parse_discovery_answer(answer, size_t(n), &info) || info.tcp_port != server.tcp_port() ||
            info.udp_port != server.udp_port())
          ++wrong_answers;
      }
      continue;
    }
    std::vector<uint8_t> d;
    switch (rng() % 4) {
      case 0: {  // any length, any bytes
        d = random_bytes(rng, rng() % 1501);
        if (d.size() == DISCOVERY_PACKET_SIZE) {
          d[0] ^= uint8_t(load_be32(d.data()) == DISCOVERY_MAGIC ? 0xFF : 0);
          ++format_errors;
        }
        break;
      }
      case 1:  // the right length and magic, another info length
        d = valid;
        store_be32(d.data() + 4, uint32_t(SERVICE_INFO_SIZE + 1 + rng() % 1000));
        ++format_errors;
        break;
      case 2:  // the right info length, another magic
        d = valid;
        store_be32(d.data(), DISCOVERY_MAGIC ^ (1u + rng() % 0xFFFF));
        ++format_errors;
        break;
      default:  // a valid query one byte short or long
        d = valid;
        if (rng() % 2) d.pop_back(); else d.push_back(0);
        break;
    }
    ASSERT_TRUE(udp_send(phone.get(), d, port));
  }
  // Anything still on its way would be an answer to an invalid query.
  while (udp_receive(phone.get(), answer, sizeof answer, 500) >= 0) ++answers;
  const uint64_t drops = server.udp_drops(port) - drops_before;

  EXPECT_EQ(wrong_answers, 0);
  if (drops == 0) {
    EXPECT_EQ(answers, valid_sent);
    EXPECT_EQ(count_of(server.output().substr(output_before), "broadcast format error"), format_errors);
  } else {
    EXPECT_LE(answers, valid_sent);
    EXPECT_GE(uint64_t(answers) + drops, uint64_t(valid_sent));
  }
  RecordProperty("kernel_drops", int(drops));
  EXPECT_TRUE(back_to_idle());
  EXPECT_TRUE(resident_within_margin(resident));
}

// ---------------------------------------------------------------------------

TEST_F(Soak, TenThousandKeyRepeatStartsKeepTheThreadsBounded) {
  constexpr int kStarts = 10000;
  constexpr int kRepeatThreadBound = 8;
  Fd phone = admitted_phone(server.tcp_port());
  ASSERT_TRUE(phone.valid());
  const int serving = server.threads();  // idle + the connection thread
  const long resident = server.resident_kib();

  // No action bits: the repeat threads inject nothing, they only run.
  std::vector<uint8_t> starts;
  for (int i = 0; i < kStarts; ++i) {
    auto frame = phone::message_frame(phone::key_body(0x41, KEY_REPEAT_START), 0);
    starts.insert(starts.end(), frame.begin(), frame.end());
  }
  std::atomic<bool> sending{true};
  std::atomic<int> most{0};
  std::thread sampler([&] {
    while (sending.load()) {
      most.store(std::max(most.load(), server.threads()));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  ASSERT_TRUE(send_all(phone.get(), starts));
  const bool all_handled = wait_until(
      [&] { return count_of(server.output(), "key code:65, flags:8\n") >= size_t(kStarts); }, 30000);
  const int running = server.threads();
  sending.store(false);
  sampler.join();
  ASSERT_TRUE(all_handled) << "the server did not handle all repeat starts";
  EXPECT_LE(most.load(), serving + kRepeatThreadBound);
  EXPECT_GT(running, serving) << "no repeat thread runs";

  // One stop ends them all, and the bound is free again afterwards.
  ASSERT_TRUE(send_all(phone.get(), phone::message_frame(phone::key_body(0x41, KEY_REPEAT_STOP), 0)));
  EXPECT_TRUE(wait_until([&] { return server.threads() == serving; }, 2000)) << server.threads() << " threads";
  ASSERT_TRUE(send_all(phone.get(), phone::message_frame(phone::key_body(0x41, KEY_REPEAT_START), 0)));
  EXPECT_TRUE(wait_until([&] { return server.threads() == serving + 1; }, 2000)) << server.threads() << " threads";
  ASSERT_TRUE(send_all(phone.get(), phone::message_frame(phone::key_body(0x41, KEY_REPEAT_STOP), 0)));
  EXPECT_TRUE(wait_until([&] { return server.threads() == serving; }, 2000)) << server.threads() << " threads";

  EXPECT_EQ(echo(phone.get(), 77), ReadResult::Ok);
  phone.reset();
  EXPECT_TRUE(back_to_idle());
  EXPECT_TRUE(resident_within_margin(resident));
}

// ---------------------------------------------------------------------------

TEST_F(Soak, PhoneThatStopsReadingLeavesTheOtherChannelsWorking) {
  {
    std::ofstream picture(server.folder() / "654321.jpg", std::ios::binary);
    picture << std::string(2500, 'p');
  }
  const long resident = server.resident_kib();
  Fd stalled = tcp_connect(server.tcp_port(), 4096);
  ASSERT_TRUE(stalled.valid());
  ASSERT_EQ(echo(stalled.get(), 1), ReadResult::Ok);

  // Chunk requests until the server stops taking them: its replies fill the
  // phone's window and its own send buffer, and its connection thread waits.
  std::vector<uint8_t> batch;
  for (int i = 0; i < 1000; ++i) {
    auto frame = phone::message_frame(phone::picture_request_body(PICTURE_CHUNK, 0), 0);
    batch.insert(batch.end(), frame.begin(), frame.end());
  }
  size_t offered = 0;
  int full_for_ms = 0;
  while (full_for_ms < 300 && offered < (64u << 20)) {
    size_t n = send_some(stalled.get(), batch.data(), batch.size());
    offered += n;
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      full_for_ms += 10;
    } else {
      full_for_ms = 0;
    }
  }
  ASSERT_GE(full_for_ms, 300) << "the server kept reading " << offered << " bytes of requests";

  // Datagrams are still dispatched.
  Fd sender = udp_socket();
  FieldUpdates updates(server.folder() / "qzvlog.log");
  for (uint32_t k = 0; k < 5; ++k) {
    auto body = phone::pad_body(JOY_X, uint16_t(10 + k), PAD_NO_INPUT, 0);
    std::mt19937 rng(k);
    ASSERT_TRUE(udp_send(sender.get(), datagram(rng, body, uint32_t(body.size()), k, PACKET_HEADER_SIZE + body.size()),
                         server.udp_port()));
  }
  EXPECT_TRUE(wait_until([&] { return updates.poll() >= 5; }, 3000));
  // Discovery is still answered.
  const auto query = phone::discovery_query("other-phone");
  ASSERT_TRUE(udp_send(sender.get(), std::vector<uint8_t>(query.begin(), query.end()), server.discovery_port()));
  uint8_t answer[DISCOVERY_PACKET_SIZE];
  phone::ServerInfo info;
  int n = udp_receive(sender.get(), answer, sizeof answer, 3000);
  EXPECT_TRUE(n > 0 && phone::parse_discovery_answer(answer, size_t(n), &info) && info.tcp_port == server.tcp_port());
  // The stalled phone still holds the one control connection.
  {
    Fd second = tcp_connect(server.tcp_port());
    EXPECT_TRUE(closed_by_server(second.get(), 2000));
  }

  // Once the stalled phone goes, its connection ends and the next phone is served.
  stalled.abort();
  Fd next = admitted_phone(server.tcp_port(), 5000);
  ASSERT_TRUE(next.valid());
  EXPECT_EQ(echo(next.get(), 2), ReadResult::Ok);
  next.reset();
  EXPECT_TRUE(back_to_idle());
  EXPECT_TRUE(resident_within_margin(resident));
}

// ---------------------------------------------------------------------------

TEST_F(Soak, SnapshotFileGoneUnreadableOrAFolderAnswersSizeZero) {
  const fs::path picture = server.folder() / "654321.jpg";
  auto write_picture = [&](size_t size) {
    std::error_code ignored;
    fs::remove_all(picture, ignored);
    std::ofstream out(picture, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(char(i * 7));
  };
  struct Case {
    const char* name;
    std::function<bool()> make;  // false: the case cannot be made here
    uint32_t snapshot_size;      // answer to op 1 (the capture fails without a display: the file stays)
    uint32_t chunk_at_0;         // answer to op 2 at offset 0
    uint32_t chunk_at_2048;
  };
  const Case cases[] = {
      {"a 2500-byte file", [&] { write_picture(2500); return true; }, 2500, 1024, 452},
      {"deleted", [&] { fs::remove(picture); return true; }, 0, 0, 0},
      {"a folder", [&] { fs::create_directory(picture); return true; }, 0, 0, 0},
      {"a folder with files in it", [&] {
         for (int i = 0; i < 200; ++i) std::ofstream(picture / ("f" + std::to_string(i)));
         return true; }, 0, 0, 0},
      {"unreadable", [&] {
         // Root reads whatever the mode says: nothing to show there.
         if (::geteuid() == 0) return false;
         fs::remove_all(picture);
         write_picture(2500);
         fs::permissions(picture, fs::perms::none);
         return true; }, 0, 0, 0},
      {"empty", [&] { fs::permissions(picture, fs::perms::owner_all, std::filesystem::perm_options::replace);
                      write_picture(0); return true; }, 0, 0, 0},
      {"back at 3000 bytes", [&] { write_picture(3000); return true; }, 3000, 1024, 952},
  };

  const long resident = server.resident_kib();
  Fd phone = admitted_phone(server.tcp_port());
  ASSERT_TRUE(phone.valid());
  auto ask = [&](uint16_t op, uint32_t offset, uint32_t* size) {
    if (!send_all(phone.get(), phone::message_frame(phone::picture_request_body(op, offset), 0))) return false;
    uint8_t reply[REPLY_FRAME_SIZE];
    if (read_exact(phone.get(), reply, sizeof reply, 5000) != ReadResult::Ok) return false;
    *size = load_be32(reply + PACKET_HEADER_SIZE + 4);
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.make()) {
      RecordProperty(std::string("skipped: ") + c.name, "running as root, the mode does not stop reads");
      continue;
    }
    uint32_t size = 0xFFFFFFFF;
    ASSERT_TRUE(ask(PICTURE_SNAPSHOT, 0, &size));
    EXPECT_EQ(size, c.snapshot_size);
    ASSERT_TRUE(ask(PICTURE_CHUNK, 0, &size));
    EXPECT_EQ(size, c.chunk_at_0);
    ASSERT_TRUE(ask(PICTURE_CHUNK, 2048, &size));
    EXPECT_EQ(size, c.chunk_at_2048);
    EXPECT_EQ(echo(phone.get(), 5), ReadResult::Ok);
  }
  phone.reset();
  EXPECT_TRUE(back_to_idle());
  EXPECT_TRUE(resident_within_margin(resident));
}

}  // namespace
}  // namespace soak
