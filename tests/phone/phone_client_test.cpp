// The phone client library against loopback fakes of the server: exact bytes
// of what it sends, the picture fetch, and how each failure is told apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "phone_bench.h"
#include "phone_client.h"
#include "phone_fakes.h"

using namespace phone;
using fakes::FakeControlServer;
using Bytes = std::vector<uint8_t>;

namespace {

ConnectOptions quick_options() {
  ConnectOptions o;
  o.connect_timeout_ms = 2000;
  o.admission_wait_ms = 10;
  o.reply_timeout_ms = 2000;
  return o;
}

}  // namespace

TEST(PhoneBodies, WireBytes) {
  struct Case {
    const char* what;
    Bytes actual;
    Bytes expected;
  } cases[] = {
      {"key A down+up", key_body(0x41, KEY_DOWN | KEY_UP), {0x00, 0x03, 0x00, 0x41, 0x00, 0x00, 0x00, 0x03}},
      {"key with every flag", key_body(0x1234, 0x1F), {0x00, 0x03, 0x12, 0x34, 0x00, 0x00, 0x00, 0x1F}},
      {"pad two pairs", pad_body(5, 127, 3, 1), {0x00, 0x04, 0x00, 0x03, 0x00, 0x05, 0x00, 0x01, 0x00, 0x7F}},
      {"pad second pair only", pad_body(PAD_NO_INPUT, 0, 7, 0xFF80),
       {0x00, 0x04, 0x00, 0x07, 0x00, 0xFF, 0xFF, 0x80, 0x00, 0x00}},
      {"snapshot request", picture_request_body(PICTURE_SNAPSHOT, 0), {0x00, 0x06, 0x00, 0x01, 0, 0, 0, 0}},
      {"chunk at 1024", picture_request_body(PICTURE_CHUNK, 1024), {0x00, 0x06, 0x00, 0x02, 0x00, 0x00, 0x04, 0x00}},
      {"chunk at 0x01020304", picture_request_body(PICTURE_CHUNK, 0x01020304),
       {0x00, 0x06, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04}},
      {"frame, sequence 5", message_frame(key_body(0x41, 3), 5),
       {0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 8, 0, 0, 0, 5, 0x00, 0x03, 0x00, 0x41, 0x00, 0x00, 0x00, 0x03}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(PhoneBodies, DiscoveryQueryAndAnswer) {
  auto q = discovery_query("phone-7");
  Bytes head(q.begin(), q.begin() + 12);
  EXPECT_EQ(head, (Bytes{0xA7, 0xF4, 0xD9, 0xEC, 0, 0, 0, 132, 0, 0, 0, 0}));
  EXPECT_TRUE(std::all_of(q.begin() + 12, q.begin() + 76, [](uint8_t b) { return b == 0; })) << "address";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data()) + 76), "phone-7");

  // A name too long for the field keeps its terminator.
  auto long_q = discovery_query(std::string(100, 'x'));
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(long_q.data()) + 76), 63u);

  Bytes answer(140, 0);
  store_be32(answer.data(), DISCOVERY_MAGIC);
  store_be32(answer.data() + 4, 132);
  store_be16(answer.data() + 8, 0x1234);
  store_be16(answer.data() + 10, 0xABCD);
  std::memset(answer.data() + 76, 'n', 64);  // a name without terminator ends with its field
  ServerInfo info;
  ASSERT_TRUE(parse_discovery_answer(answer.data(), answer.size(), &info));
  EXPECT_EQ(info.tcp_port, 0x1234);
  EXPECT_EQ(info.udp_port, 0xABCD);
  EXPECT_EQ(info.name, std::string(64, 'n'));

  struct Bad {
    const char* what;
    size_t length;
    size_t offset;
    uint32_t value;
  } bad[] = {{"139 bytes", 139, 0, DISCOVERY_MAGIC},
             {"141 bytes", 141, 0, DISCOVERY_MAGIC},
             {"query magic of a message frame", 140, 0, PACKET_MAGIC},
             {"info length 131", 140, 4, 131}};
  for (const auto& b : bad) {
    Bytes a = answer;
    a.resize(b.length, 0);
    store_be32(a.data() + b.offset, b.value);
    EXPECT_FALSE(parse_discovery_answer(a.data(), a.size(), &info)) << b.what;
  }
}

TEST(PhoneControl, SendsExactFrames) {
  Bytes received;
  {
    FakeControlServer server([&](const SocketHandle& s) { received = fakes::read_until_closed(s); });
    ControlConnection c;
    ASSERT_EQ(c.open(loopback_address(), server.port(), quick_options()), Status::Ok) << c.error();
    ASSERT_EQ(c.send_body(key_body(0x41, 3)), Status::Ok);
    ASSERT_EQ(c.send_body(pad_body(5, 127, 3, 1)), Status::Ok);
    ASSERT_EQ(c.send_body(picture_request_body(PICTURE_CHUNK, 2048)), Status::Ok);
    EXPECT_EQ(c.send_body(Bytes(MAX_BODY_LENGTH + 1, 0)), Status::BadArgument);
    EXPECT_EQ(c.send_body(Bytes()), Status::BadArgument);
    c.close();
  }
  Bytes expected = {
      0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 8,  0, 0, 0, 0, 0x00, 0x03, 0x00, 0x41, 0x00, 0x00, 0x00, 0x03,
      0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 10, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0x03, 0x00, 0x05, 0x00, 0x01, 0x00, 0x7F,
      0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 8,  0, 0, 0, 0, 0x00, 0x06, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00,
  };
  EXPECT_EQ(received, expected);
}

TEST(PhoneControl, FetchesPictureInChunks) {
  struct Case {
    size_t size;
    size_t piece;  // reply frames arrive in pieces of this many bytes (0: whole)
  } cases[] = {{2500, 0}, {2048, 0}, {1, 0}, {1024 * 5 + 7, 0}, {1000, 7}, {3000, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " piece " + std::to_string(c.piece));
    fakes::PictureStore store;
    store.picture = fakes::pattern_bytes(c.size, static_cast<uint32_t>(c.size));
    Bytes picture;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    {
      FakeControlServer server([&](const SocketHandle& s) { store.serve(s, c.piece); });
      ControlConnection conn;
      ASSERT_EQ(conn.open(loopback_address(), server.port(), quick_options()), Status::Ok);
      ASSERT_EQ(conn.fetch_picture(&picture, [&](uint32_t d, uint32_t t) { progress.emplace_back(d, t); }),
                Status::Ok)
          << conn.error();
    }
    EXPECT_EQ(picture, store.picture);
    EXPECT_EQ(store.snapshots, 1);
    std::vector<uint32_t> offsets;
    for (uint32_t at = 0; at < c.size; at += 1024) offsets.push_back(at);
    EXPECT_EQ(store.chunk_offsets, offsets);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(0u, uint32_t(c.size)));
    EXPECT_EQ(progress.back(), std::make_pair(uint32_t(c.size), uint32_t(c.size)));
    EXPECT_EQ(progress.size(), offsets.size() + 1);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  }
}

TEST(PhoneControl, PictureFailuresAreToldApart) {
  using Serve = std::function<void(const SocketHandle&)>;
  auto snapshot_of = [](uint32_t size) {
    Bytes body = picture_request_body(PICTURE_SNAPSHOT, 0);
    store_be32(body.data() + 4, size);
    return body;
  };
  auto chunk_of = [](uint32_t count) {
    Bytes body = picture_request_body(PICTURE_CHUNK, 0);
    store_be32(body.data() + 4, count);
    return body;
  };
  // Answers the first request with `first`, the second with `second` (when
  // given), then holds the connection until the phone closes it.
  auto script = [](Bytes first, Bytes second) -> Serve {
    return [first, second](const SocketHandle& s) {
      fakes::Frame f;
      if (!fakes::read_frame(s, &f)) return;
      send_all(s, first.data(), first.size());
      if (!second.empty() && fakes::read_frame(s, &f)) send_all(s, second.data(), second.size());
      fakes::read_until_closed(s);
    };
  };
  struct Case {
    const char* what;
    Serve serve;
    Status expected;
  } cases[] = {
      {"snapshot size 0", script(fakes::reply_frame(snapshot_of(0)), {}), Status::NoPicture},
      {"chunk of 0 bytes before the end",
       script(fakes::reply_frame(snapshot_of(10)), fakes::reply_frame(chunk_of(0))), Status::Protocol},
      {"chunk claiming 1025 bytes",
       script(fakes::reply_frame(snapshot_of(5000)), fakes::reply_frame(chunk_of(1025))), Status::Protocol},
      {"reply of another type", script(fakes::reply_frame(key_body(0x41, 3)), {}), Status::Protocol},
      {"reply to op 1 carrying op 2", script(fakes::reply_frame(chunk_of(10)), {}), Status::Protocol},
      {"reply with a bad magic", script(fakes::reply_frame(snapshot_of(10), 0xA1B2C3D5u), {}), Status::Protocol},
      {"reply with body length 1000", script(fakes::reply_frame(snapshot_of(10), PACKET_MAGIC, 1000), {}),
       Status::Protocol},
      {"closed after the snapshot reply",
       [&](const SocketHandle& s) {
         fakes::Frame f;
         fakes::read_frame(s, &f);
         Bytes r = fakes::reply_frame(snapshot_of(3000));
         send_all(s, r.data(), r.size());
       },
       Status::Closed},
      {"closed in the middle of a reply",
       [&](const SocketHandle& s) {
         fakes::Frame f;
         fakes::read_frame(s, &f);
         Bytes r = fakes::reply_frame(snapshot_of(10));
         send_all(s, r.data(), 500);
       },
       Status::Closed},
      {"no reply at all",
       [](const SocketHandle& s) { fakes::read_until_closed(s); }, Status::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes picture;
    FakeControlServer server(c.serve);
    ControlConnection conn;
    ConnectOptions o = quick_options();
    o.reply_timeout_ms = 150;
    ASSERT_EQ(conn.open(loopback_address(), server.port(), o), Status::Ok);
    EXPECT_EQ(conn.fetch_picture(&picture), c.expected) << conn.error();
    EXPECT_FALSE(conn.error().empty());
    conn.close();
  }
}

TEST(PhoneControl, RoundTripOfUnknownOpEchoesTheRequest) {
  fakes::PictureStore store;
  FakeControlServer server([&](const SocketHandle& s) { store.serve(s); });
  ControlConnection conn;
  ASSERT_EQ(conn.open(loopback_address(), server.port(), quick_options()), Status::Ok);
  LatencySummary latency;
  RateResult r = bench_round_trips(conn, 20, &latency);
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(r.messages, 20u);
  EXPECT_EQ(latency.count, 20u);
  EXPECT_LE(latency.p50_ms, latency.max_ms);
  std::array<uint8_t, MAX_BODY_LENGTH> reply;
  ASSERT_EQ(conn.request(picture_request_body(3, 0x0A0B0C0D), &reply), Status::Ok);
  Bytes expected(MAX_BODY_LENGTH, 0);
  Bytes request = picture_request_body(3, 0x0A0B0C0D);
  std::copy(request.begin(), request.end(), expected.begin());
  EXPECT_EQ(Bytes(reply.begin(), reply.end()), expected);
  conn.close();
}

TEST(PhoneControl, ConnectOutcomes) {
  // Refused: a bound TCP port that does not listen.
  {
    SocketHandle idle;
    ASSERT_EQ(tcp_bind_only(loopback_address(), &idle), NetResult::Ok);
    ControlConnection conn;
    EXPECT_EQ(conn.open(loopback_address(), local_port(idle), quick_options()), Status::Refused);
    EXPECT_NE(conn.error().find("refused"), std::string::npos) << conn.error();
    EXPECT_FALSE(conn.is_open());
  }
  // Turned away: the server closes a second phone's connection at once.
  {
    FakeControlServer server([](SocketHandle& s) { s.reset(); });
    ControlConnection conn;
    ConnectOptions o = quick_options();
    o.admission_wait_ms = 3000;  // ends as soon as the close is seen
    EXPECT_EQ(conn.open(loopback_address(), server.port(), o), Status::TurnedAway);
    EXPECT_NE(conn.error().find("another phone"), std::string::npos) << conn.error();
    EXPECT_FALSE(conn.is_open());
  }
  // Admitted: the server keeps the connection and stays silent.
  {
    FakeControlServer server([](const SocketHandle& s) { fakes::read_until_closed(s); });
    ControlConnection conn;
    EXPECT_EQ(conn.open(loopback_address(), server.port(), quick_options()), Status::Ok);
    EXPECT_TRUE(conn.is_open());
    conn.close();
  }
}

TEST(PhoneControl, FinishWaitsForTheServerToClose) {
  // The server closes its side only after it has read everything: once
  // finish() returns Ok, the messages are in and the slot is free.
  std::atomic<bool> read_all{false};
  Bytes received;
  {
    FakeControlServer server([&](SocketHandle& s) {
      received = fakes::read_until_closed(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      read_all = true;
      s.reset();
    });
    ControlConnection conn;
    ASSERT_EQ(conn.open(loopback_address(), server.port(), quick_options()), Status::Ok);
    ASSERT_EQ(conn.send_body(key_body(0x41, 3)), Status::Ok);
    EXPECT_EQ(conn.finish(3000), Status::Ok);
    EXPECT_TRUE(read_all.load());
    EXPECT_FALSE(conn.is_open());
  }
  EXPECT_EQ(received, message_frame(key_body(0x41, 3), 0));

  // A server that keeps the connection open: finish gives up and closes.
  FakeControlServer holder([](SocketHandle& s) {
    fakes::read_until_closed(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  ControlConnection conn;
  ASSERT_EQ(conn.open(loopback_address(), holder.port(), quick_options()), Status::Ok);
  EXPECT_EQ(conn.finish(50), Status::TimedOut);
  EXPECT_FALSE(conn.is_open());
}

TEST(PhoneDatagram, FramesCarryRisingSequence) {
  fakes::UdpPeer server;
  DatagramChannel channel;
  ASSERT_EQ(channel.open(loopback_address(), server.port), Status::Ok);
  EXPECT_EQ(channel.next_sequence(), 1u);
  Bytes bodies[] = {key_body(0x41, 1), pad_body(5, 127, 3, 1), key_body(0x41, 2)};
  for (const auto& b : bodies) ASSERT_EQ(channel.send_body(b), Status::Ok);
  EXPECT_EQ(channel.send_body(Bytes(MAX_DATAGRAM_BODY + 1, 0)), Status::BadArgument);
  EXPECT_EQ(channel.send_body(Bytes(MAX_DATAGRAM_BODY, 0)), Status::Ok);
  // First the reset of the server's sequence filter: sequence 0, a type-2 body.
  Bytes reset = {0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 14, 0, 0, 0, 0, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(server.receive(), reset);
  EXPECT_EQ(sequence_reset_frame(), reset);
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    Bytes got = server.receive();
    EXPECT_EQ(got, message_frame(bodies[seq - 1], seq)) << "datagram " << seq;
    ASSERT_GE(got.size(), 12u);
    EXPECT_EQ(load_be32(got.data() + 8), seq);
  }
  Bytes big = server.receive();
  EXPECT_EQ(big.size(), 1024u);
  EXPECT_EQ(load_be32(big.data() + 8), 4u);
  EXPECT_EQ(channel.next_sequence(), 5u);
}

TEST(PhoneDiscovery, FindsServerAndSkipsBadAnswers) {
  // The server answers from its datagram channel's socket, not from the
  // discovery port the query went to.
  fakes::UdpPeer discovery_port;
  fakes::UdpPeer channel_port;
  fakes::UdpPeer silent_port;  // a discovery port where nobody answers
  Bytes query;
  std::thread responder([&] {
    uint16_t phone_port = 0;
    query = discovery_port.receive(3000, nullptr, &phone_port);
    Bytes answer(140, 0);
    store_be32(answer.data(), DISCOVERY_MAGIC);
    store_be32(answer.data() + 4, 132);
    store_be16(answer.data() + 8, 4321);
    store_be16(answer.data() + 10, channel_port.port);
    std::memcpy(answer.data() + 76, "alice", 5);
    Bytes short_one(answer.begin(), answer.end() - 1);
    Bytes wrong_length = answer;
    store_be32(wrong_length.data() + 4, 131);
    channel_port.send_to(phone_port, short_one);
    channel_port.send_to(phone_port, wrong_length);
    channel_port.send_to(phone_port, answer);
    channel_port.send_to(phone_port, answer);  // a repeat is listed once
  });
  DiscoverOptions o;
  o.address = loopback_address();
  o.ports = {silent_port.port, discovery_port.port};
  o.phone_name = "test-phone";
  o.timeout_ms = 3000;
  o.collect_all = false;
  std::vector<ServerInfo> found;
  Status s = discover(o, &found);
  responder.join();
  ASSERT_EQ(s, Status::Ok);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].tcp_port, 4321);
  EXPECT_EQ(found[0].udp_port, channel_port.port);
  EXPECT_EQ(found[0].name, "alice");
  auto expected_query = discovery_query("test-phone");
  EXPECT_EQ(query, Bytes(expected_query.begin(), expected_query.end()));
  // The silent port got the same query.
  EXPECT_EQ(silent_port.receive(1000), query);
}

TEST(PhoneDiscovery, CollectsDistinctServersAndTimesOut) {
  fakes::UdpPeer a, b, quiet;
  auto answer_from = [](fakes::UdpPeer& p, uint16_t tcp) {
    uint16_t phone_port = 0;
    Bytes q = p.receive(3000, nullptr, &phone_port);
    Bytes answer(140, 0);
    store_be32(answer.data(), DISCOVERY_MAGIC);
    store_be32(answer.data() + 4, 132);
    store_be16(answer.data() + 8, tcp);
    p.send_to(phone_port, answer);
    p.send_to(phone_port, answer);
  };
  std::thread ta([&] { answer_from(a, 1111); });
  std::thread tb([&] { answer_from(b, 2222); });
  DiscoverOptions o;
  o.address = loopback_address();
  o.ports = {a.port, b.port};
  o.timeout_ms = 200;
  o.collect_all = true;
  std::vector<ServerInfo> found;
  EXPECT_EQ(discover(o, &found), Status::Ok);
  ta.join();
  tb.join();
  ASSERT_EQ(found.size(), 2u);
  std::vector<uint16_t> tcp = {found[0].tcp_port, found[1].tcp_port};
  std::sort(tcp.begin(), tcp.end());
  EXPECT_EQ(tcp, (std::vector<uint16_t>{1111, 2222}));

  o.ports = {quiet.port};
  o.timeout_ms = 100;
  EXPECT_EQ(discover(o, &found), Status::TimedOut);
  EXPECT_TRUE(found.empty());
  o.ports.clear();
  EXPECT_EQ(discover(o, &found), Status::BadArgument);
}

TEST(PhoneTyping, UsLayoutKeys) {
  const KeyEvent shift_down{VK_SHIFT_CODE, KEY_DOWN}, shift_up{VK_SHIFT_CODE, KEY_UP};
  struct Case {
    char c;
    uint16_t vk;
    bool shift;
  } cases[] = {
      {'a', 'A', false}, {'z', 'Z', false}, {'A', 'A', true}, {'Q', 'Q', true}, {'0', '0', false},
      {'9', '9', false}, {')', '0', true},  {'!', '1', true}, {'@', '2', true}, {'(', '9', true},
      {' ', 0x20, false}, {'\t', 0x09, false}, {'\n', 0x0D, false}, {';', 0xBA, false}, {':', 0xBA, true},
      {'=', 0xBB, false}, {'+', 0xBB, true},  {',', 0xBC, false}, {'<', 0xBC, true},  {'-', 0xBD, false},
      {'_', 0xBD, true},  {'.', 0xBE, false}, {'>', 0xBE, true},  {'/', 0xBF, false}, {'?', 0xBF, true},
      {'`', 0xC0, false}, {'~', 0xC0, true},  {'[', 0xDB, false}, {'{', 0xDB, true},  {'\\', 0xDC, false},
      {'|', 0xDC, true},  {']', 0xDD, false}, {'}', 0xDD, true},  {'\'', 0xDE, false}, {'"', 0xDE, true},
  };
  for (const auto& c : cases) {
    std::vector<KeyEvent> events;
    ASSERT_TRUE(text_to_key_events(std::string(1, c.c), &events, nullptr)) << c.c;
    std::vector<KeyEvent> expected;
    if (c.shift) expected.push_back(shift_down);
    expected.push_back({c.vk, KEY_DOWN | KEY_UP});
    if (c.shift) expected.push_back(shift_up);
    EXPECT_EQ(events, expected) << "character '" << c.c << "'";
  }
  // Every printable ASCII character has a key.
  for (char c = 32; c < 127; ++c) {
    std::vector<KeyEvent> events;
    EXPECT_TRUE(text_to_key_events(std::string(1, c), &events, nullptr)) << int(c);
  }
  std::vector<KeyEvent> events;
  ASSERT_TRUE(text_to_key_events("Hi!", &events, nullptr));
  EXPECT_EQ(events, (std::vector<KeyEvent>{shift_down, {'H', 3}, shift_up, {'I', 3}, shift_down, {'1', 3}, shift_up}));

  struct Bad {
    std::string text;
    size_t position;
  } bad[] = {{"ok\x01", 2}, {"h\xC3\xA9", 1}, {std::string("a\0b", 3), 1}, {"\x7F", 0}, {"x\r", 1}};
  for (const auto& b : bad) {
    size_t at = 99;
    EXPECT_FALSE(text_to_key_events(b.text, &events, &at));
    EXPECT_EQ(at, b.position);
    EXPECT_TRUE(events.empty());
  }
}

TEST(PhoneBench, NearestRankPercentiles) {
  std::vector<double> samples;
  for (int i = 100; i >= 1; --i) samples.push_back(i);  // unsorted on purpose
  LatencySummary s = summarize_latencies(samples);
  EXPECT_EQ(s.count, 100u);
  EXPECT_EQ(s.p50_ms, 50);
  EXPECT_EQ(s.p90_ms, 90);
  EXPECT_EQ(s.p99_ms, 99);
  EXPECT_EQ(s.max_ms, 100);
  s = summarize_latencies({7.5});
  EXPECT_EQ(s.p50_ms, 7.5);
  EXPECT_EQ(s.p99_ms, 7.5);
  s = summarize_latencies({3, 1, 2});
  EXPECT_EQ(s.p50_ms, 2);
  EXPECT_EQ(s.p90_ms, 3);
  EXPECT_EQ(summarize_latencies({}).count, 0u);
}
