// The tavix-phone commands run in-process against loopback fakes: what goes
// on the wire, the saved snapshot, and the exit code of every failure.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "phone_cli.h"
#include "phone_client.h"
#include "phone_fakes.h"

using namespace phone;
using fakes::FakeControlServer;
using Bytes = std::vector<uint8_t>;

namespace {

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

CliRun run_cli(const std::vector<std::string>& args) {
  fakes::ScratchFile out_file("phone_cli_test.out"), err_file("phone_cli_test.err");
  FILE* out = std::fopen(out_file.path.c_str(), "wb");
  FILE* err = std::fopen(err_file.path.c_str(), "wb");
  CliRun r;
  if (!out || !err) {
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    return r;
  }
  r.code = run_phone_cli(args, out, err);
  std::fclose(out);
  std::fclose(err);
  Bytes o = out_file.bytes(), e = err_file.bytes();
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  return r;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Frames that a fake control server received, in order.
std::vector<fakes::Frame> frames_of(const Bytes& stream) {
  std::vector<fakes::Frame> frames;
  size_t at = 0;
  while (at + PACKET_HEADER_SIZE <= stream.size()) {
    fakes::Frame f;
    f.header = header_from_wire(stream.data() + at);
    at += PACKET_HEADER_SIZE;
    size_t n = std::min<size_t>(f.header.bodyLength, stream.size() - at);
    f.body.assign(stream.begin() + at, stream.begin() + at + n);
    at += n;
    frames.push_back(f);
  }
  return frames;
}

// Answers one discovery query on `discovery` from `channel`'s port.
void answer_discovery(fakes::UdpPeer& discovery, fakes::UdpPeer& channel, uint16_t tcp_port, const char* name) {
  uint16_t phone_port = 0;
  if (discovery.receive(3000, nullptr, &phone_port).size() != DISCOVERY_PACKET_SIZE) return;
  Bytes answer(DISCOVERY_PACKET_SIZE, 0);
  store_be32(answer.data(), DISCOVERY_MAGIC);
  store_be32(answer.data() + 4, SERVICE_INFO_SIZE);
  store_be16(answer.data() + 8, tcp_port);
  store_be16(answer.data() + 10, channel.port);
  std::memcpy(answer.data() + 76, name, std::strlen(name));
  channel.send_to(phone_port, answer);
}

}  // namespace

TEST(PhoneCli, HelpListsExitCodesAndTheTurnedAwayCheck) {
  CliRun r = run_cli({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, phone_usage_text());
  for (const char* part : {"Exit codes", "5  turned away", "--admit-wait", "discover", "snapshot -o", "bench"})
    EXPECT_TRUE(contains(r.out, part)) << part;
}

TEST(PhoneCli, KeyTypeAndPadOverTcp) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Bytes> bodies;
  } cases[] = {
      {{"key", "0x41"}, {key_body(0x41, 3)}},
      {{"key", "13", "--flags", "9"}, {key_body(13, 9)}},
      {{"type", "Hi!"},
       {key_body(0x10, 1), key_body('H', 3), key_body(0x10, 2), key_body('I', 3), key_body(0x10, 1),
        key_body('1', 3), key_body(0x10, 2)}},
      {{"pad", "5", "127", "3", "1"}, {pad_body(5, 127, 3, 1)}},
      {{"pad", "2", "-1"}, {pad_body(2, 0xFF, PAD_NO_INPUT, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Bytes stream;
    CliRun r;
    {
      FakeControlServer server([&](const SocketHandle& s) { stream = fakes::read_until_closed(s); });
      std::vector<std::string> args = {"--port", std::to_string(server.port()), "--admit-wait", "20"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      r = run_cli(args);
    }
    EXPECT_EQ(r.code, 0) << r.err;
    auto frames = frames_of(stream);
    ASSERT_EQ(frames.size(), c.bodies.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].body, c.bodies[i]) << "frame " << i;
      EXPECT_EQ(frames[i].header.magic, PACKET_MAGIC);
    }
    EXPECT_TRUE(contains(r.out, "over TCP")) << r.out;
  }
}

TEST(PhoneCli, PadAndKeyOverUdp) {
  fakes::UdpPeer server;
  CliRun r = run_cli({"--udp", "--udp-port", std::to_string(server.port), "pad", "5", "127", "3", "1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server.receive(), sequence_reset_frame());
  EXPECT_EQ(server.receive(), message_frame(pad_body(5, 127, 3, 1), 1));

  // Every run restarts the numbering, so the server's filter takes it too.
  r = run_cli({"--udp", "--udp-port", std::to_string(server.port), "type", "aB"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server.receive(), sequence_reset_frame());
  Bytes expected[] = {key_body('A', 3), key_body(0x10, 1), key_body('B', 3), key_body(0x10, 2)};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(server.receive(), message_frame(expected[i], i + 1)) << i;
  EXPECT_TRUE(contains(r.out, "over UDP"));
}

TEST(PhoneCli, DiscoveryFindsThePorts) {
  fakes::UdpPeer discovery, channel;
  std::thread responder([&] { answer_discovery(discovery, channel, 4321, "bob"); });
  CliRun r = run_cli({"--discovery-ports", std::to_string(discovery.port), "discover"});
  responder.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "127.0.0.1  tcp 4321  udp " + std::to_string(channel.port) + "  name \"bob\"\n");

  // Without --port, key finds the control port by discovery.
  Bytes stream;
  {
    FakeControlServer server([&](const SocketHandle& s) { stream = fakes::read_until_closed(s); });
    std::thread again([&] { answer_discovery(discovery, channel, server.port(), "bob"); });
    r = run_cli({"--discovery-ports", std::to_string(discovery.port), "--admit-wait", "20", "key", "65"});
    again.join();
  }
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(stream, message_frame(key_body(65, 3), 0));
}

TEST(PhoneCli, SnapshotSavesThePicture) {
  fakes::PictureStore store;
  store.picture = fakes::pattern_bytes(2500, 42);
  fakes::ScratchFile file("phone_cli_test_snapshot.jpg");
  CliRun r;
  {
    FakeControlServer server([&](const SocketHandle& s) { store.serve(s); });
    r = run_cli({"--port", std::to_string(server.port()), "--admit-wait", "20", "snapshot", "-o", file.path});
  }
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(file.bytes(), store.picture);
  EXPECT_TRUE(contains(r.err, "100% 2500/2500 bytes")) << r.err;
  EXPECT_TRUE(contains(r.out, "saved 2500 bytes")) << r.out;

  // An output that cannot be written: exit code 6, nothing left behind.
  fakes::ScratchFile bad("no_such_folder_for_tavix_phone/x.jpg");
  {
    FakeControlServer server([&](const SocketHandle& s) { store.serve(s); });
    r = run_cli({"--port", std::to_string(server.port()), "--admit-wait", "20", "-q", "snapshot", "-o", bad.path});
  }
  EXPECT_EQ(r.code, 6) << r.err;
  EXPECT_FALSE(bad.exists());
  EXPECT_TRUE(contains(r.err, "cannot write")) << r.err;
}

TEST(PhoneCli, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"--frobnicate", "key", "65"},
      {"key"},
      {"key", "65", "66"},
      {"key", "70000"},
      {"key", "65", "--flags", "x"},
      {"key", "65", "--flags"},
      {"--port", "0", "key", "65"},
      {"--port", "65536", "key", "65"},
      {"--timeout", "0", "discover"},
      {"--discovery-ports", "6404-6400", "discover"},
      {"pad", "1"},
      {"pad", "1", "300"},
      {"pad", "1", "2", "3"},
      {"type"},
      {"type", ""},
      {"type", "caf\xC3\xA9"},
      {"snapshot"},
      {"--udp", "snapshot", "-o", "x.jpg"},
      {"-o", "x.jpg", "key", "65"},
      {"--broadcast", "key", "65"},
      {"--rounds", "5", "discover"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    CliRun r = run_cli(args);
    EXPECT_EQ(r.code, 2) << joined << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "tavix-phone: ")) << joined;
  }
}

TEST(PhoneCli, NetworkFailuresHaveTheirExitCodes) {
  SocketHandle idle;
  ASSERT_EQ(tcp_bind_only(loopback_address(), &idle), NetResult::Ok);
  fakes::UdpPeer quiet;
  {
    CliRun r = run_cli({"--port", std::to_string(local_port(idle)), "key", "65"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "refused")) << r.err;
  }
  {
    CliRun r = run_cli({"--discovery-ports", std::to_string(quiet.port), "--timeout", "100", "key", "65"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "no server answered discovery")) << r.err;
  }
  {
    FakeControlServer server([](SocketHandle& s) { s.reset(); });
    CliRun r = run_cli({"--port", std::to_string(server.port()), "--admit-wait", "3000", "key", "65"});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_TRUE(contains(r.err, "another phone is connected")) << r.err;
  }
  {
    fakes::ScratchFile file("phone_cli_test_timeout.jpg");
    FakeControlServer server([](const SocketHandle& s) { fakes::read_until_closed(s); });
    CliRun r = run_cli({"--port", std::to_string(server.port()), "--timeout", "100", "--admit-wait", "20", "-q", "snapshot", "-o", file.path});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_FALSE(file.exists());
  }
  {
    fakes::ScratchFile file("phone_cli_test_empty.jpg");
    fakes::PictureStore empty;
    FakeControlServer server([&](const SocketHandle& s) { empty.serve(s); });
    CliRun r = run_cli({"--port", std::to_string(server.port()), "--admit-wait", "20", "-q", "snapshot", "-o", file.path});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "size 0")) << r.err;
    EXPECT_FALSE(file.exists());
  }
}
