// The phone client and the tavix-phone commands against the real network
// service, started in-process on loopback with a test discovery port. The
// message handlers are recording stand-ins; the picture handler serves a
// known buffer the way the picture transfer does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "dispatcher.h"
#include "link_state.h"
#include "phone_cli.h"
#include "phone_client.h"
#include "phone_fakes.h"
#include "service.h"

using namespace phone;
using Bytes = std::vector<uint8_t>;

namespace {

struct Record {
  std::mutex lock;
  std::vector<KeyEvent> keys;
  std::vector<PadMessagePayload> pads;
  std::vector<std::pair<int, std::string>> states;
  Bytes picture;
};

Record& record() {
  static Record* r = new Record;  // handlers may run on service threads until exit
  return *r;
}

void on_key(uint8_t* payload) {
  KeyMessagePayload k;
  std::memcpy(&k, payload, sizeof k);
  std::lock_guard<std::mutex> g(record().lock);
  record().keys.push_back({k.keyCode, k.keyFlags});
}

void on_pad(uint8_t* payload) {
  PadMessagePayload p;
  std::memcpy(&p, payload, sizeof p);
  std::lock_guard<std::mutex> g(record().lock);
  record().pads.push_back(p);
}

// Host form: op at 0, size/offset big-endian at 2, data at 6.
void on_picture(uint8_t* payload) {
  uint16_t op;
  std::memcpy(&op, payload, 2);
  std::lock_guard<std::mutex> g(record().lock);
  const Bytes& picture = record().picture;
  if (op == PICTURE_SNAPSHOT) {
    store_be32(payload + 2, static_cast<uint32_t>(picture.size()));
  } else if (op == PICTURE_CHUNK) {
    uint32_t offset = load_be32(payload + 2);
    size_t n = offset >= picture.size() ? 0 : std::min<size_t>(PICTURE_CHUNK_SIZE, picture.size() - offset);
    if (n) std::memcpy(payload + 6, picture.data() + offset, n);
    store_be32(payload + 2, static_cast<uint32_t>(n));
  }
}

void on_link_state(int code, const char* text) {
  std::lock_guard<std::mutex> g(record().lock);
  record().states.emplace_back(code, text ? text : "(null)");
}

bool wait_until(const std::function<bool()>& done, int ms = 3000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

class PhoneService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    set_message_handler(MSG_TYPE_KEY, on_key);
    set_message_handler(MSG_TYPE_PAD, on_pad);
    set_message_handler(MSG_TYPE_PICTURE, on_picture);
    set_link_state_sink(on_link_state);
    uint16_t discovery_port;
    {
      fakes::UdpPeer probe;  // a port that was free a moment ago
      discovery_port = probe.port;
    }
    service_ = new ServiceContext;  // never freed: its detached threads outlive the tests
    service_->limits.headerTimeoutMs = 2000;
    service_->limits.bodyTimeoutMs = 2000;
    service_->limits.discoveryFirstPort = discovery_port;
    service_->limits.discoveryPortCount = 1;
    start_network_service(*service_);
  }
  // The service runs until the process ends: its stop path belongs to the
  // network service's own tests.

  void SetUp() override {
    std::lock_guard<std::mutex> g(record().lock);
    record().keys.clear();
    record().pads.clear();
    record().states.clear();
    record().picture = fakes::pattern_bytes(2500, 7);
  }

  // The connection slot frees itself a moment after a phone leaves; a phone
  // arriving before that would be turned away.
  void TearDown() override {
    EXPECT_TRUE(wait_until([] { return service_->connection.peerSocket.load() == -1; }));
  }

  uint16_t discovery_port() const { return service_->limits.discoveryFirstPort; }

  // The discovery thread may still be binding its port: ask again a few times.
  Status discover_service(const std::string& name, std::vector<ServerInfo>* found) {
    DiscoverOptions o;
    o.address = loopback_address();
    o.ports = {discovery_port()};
    o.phone_name = name;
    o.timeout_ms = 200;
    Status s = Status::TimedOut;
    for (int attempt = 0; attempt < 15 && s == Status::TimedOut; ++attempt) s = discover(o, found);
    return s;
  }

  static ServiceContext* service_;
};

ServiceContext* PhoneService::service_ = nullptr;

ConnectOptions options() {
  ConnectOptions o;
  o.admission_wait_ms = 100;
  o.reply_timeout_ms = 3000;
  return o;
}

}  // namespace

TEST_F(PhoneService, DiscoveryAnnouncesThePorts) {
  std::vector<ServerInfo> found;
  ASSERT_EQ(discover_service("e2e-phone", &found), Status::Ok);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].tcp_port, service_->info.tcpPort);
  EXPECT_EQ(found[0].udp_port, service_->info.udpPort);
  EXPECT_EQ(found[0].name, std::string(service_->info.name, text_field_length(service_->info.name)));
  EXPECT_NE(found[0].tcp_port, 0);
}

TEST_F(PhoneService, ControlConnectionCarriesKeysPadsAndPictures) {
  std::vector<ServerInfo> found;
  ASSERT_EQ(discover_service("phone-one", &found), Status::Ok);
  ControlConnection conn;
  ASSERT_EQ(conn.open(loopback_address(), found[0].tcp_port, options()), Status::Ok) << conn.error();
  ASSERT_EQ(conn.send_body(key_body(0x41, KEY_DOWN | KEY_UP)), Status::Ok);
  ASSERT_EQ(conn.send_body(pad_body(5, 127, 3, 1)), Status::Ok);

  Bytes picture;
  ASSERT_EQ(conn.fetch_picture(&picture), Status::Ok) << conn.error();
  EXPECT_EQ(picture, fakes::pattern_bytes(2500, 7));

  std::array<uint8_t, MAX_BODY_LENGTH> reply;
  Bytes request = picture_request_body(3, 0x01020304);
  ASSERT_EQ(conn.request(request, &reply), Status::Ok) << conn.error();
  Bytes echoed(MAX_BODY_LENGTH, 0);
  std::copy(request.begin(), request.end(), echoed.begin());
  EXPECT_EQ(Bytes(reply.begin(), reply.end()), echoed);

  // A second phone is turned away; the first one carries on.
  ControlConnection second;
  ConnectOptions patient = options();
  patient.admission_wait_ms = 3000;
  EXPECT_EQ(second.open(loopback_address(), found[0].tcp_port, patient), Status::TurnedAway) << second.error();
  ASSERT_EQ(conn.request(request, &reply), Status::Ok) << conn.error();
  conn.close();

  ASSERT_TRUE(wait_until([] {
    std::lock_guard<std::mutex> g(record().lock);
    return !record().states.empty() && record().states.back().first == LINK_DISCONNECTED;
  }));
  std::lock_guard<std::mutex> g(record().lock);
  EXPECT_EQ(record().keys, (std::vector<KeyEvent>{{0x41, 3}}));
  ASSERT_EQ(record().pads.size(), 1u);
  const PadMessagePayload& p = record().pads[0];
  EXPECT_EQ(std::vector<int>({p.index1, p.value1, p.index2, p.value2}), std::vector<int>({5, 127, 3, 1}));
  std::vector<std::pair<int, std::string>> expected = {
      {LINK_CONNECTED, "phone-one"}, {LINK_RECEIVING, "(null)"}, {LINK_DISCONNECTED, "(null)"}};
  EXPECT_EQ(record().states, expected);
}

TEST_F(PhoneService, DatagramsReachTheHandlers) {
  DatagramChannel channel;
  ASSERT_EQ(channel.open(loopback_address(), service_->info.udpPort), Status::Ok);
  for (uint16_t i = 0; i < 5; ++i) ASSERT_EQ(channel.send_body(pad_body(i, 10 + i, PAD_NO_INPUT, 0)), Status::Ok);
  ASSERT_EQ(channel.send_body(key_body(0x20, 3)), Status::Ok);
  ASSERT_TRUE(wait_until([] {
    std::lock_guard<std::mutex> g(record().lock);
    return record().keys.size() == 1;
  }));
  std::lock_guard<std::mutex> g(record().lock);
  ASSERT_EQ(record().pads.size(), 5u);
  for (uint16_t i = 0; i < 5; ++i) {
    EXPECT_EQ(record().pads[i].index1, i);
    EXPECT_EQ(record().pads[i].value1, 10 + i);
    EXPECT_EQ(record().pads[i].index2, PAD_NO_INPUT);
  }
  EXPECT_EQ(record().keys[0], (KeyEvent{0x20, 3}));
}

TEST_F(PhoneService, CommandsFindTheServiceByDiscovery) {
  const std::string ports = std::to_string(discovery_port());
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--discovery-ports", ports, "--admit-wait", "100", "-q"});
    fakes::ScratchFile out("phone_service_test.out");
    FILE* f = std::fopen(out.path.c_str(), "wb");
    int code = run_phone_cli(args, f, stderr);
    std::fclose(f);
    Bytes text = out.bytes();
    // No pause between commands: each one leaves only after the server has
    // closed its side, so the next one is admitted.
    return std::make_pair(code, std::string(text.begin(), text.end()));
  };

  EXPECT_EQ(run({"type", "Hi!"}).first, 0);
  EXPECT_EQ(run({"--udp", "pad", "5", "-2"}).first, 0);
  fakes::ScratchFile snapshot("phone_service_test.jpg");
  EXPECT_EQ(run({"snapshot", "-o", snapshot.path}).first, 0);
  EXPECT_EQ(snapshot.bytes(), fakes::pattern_bytes(2500, 7));
  auto bench = run({"bench", "--rounds", "50", "--pads", "200"});
  EXPECT_EQ(bench.first, 0);
  for (const char* part : {"picture op 3 round trips: 50 in", "p99", "pad messages over TCP: 200",
                           "pad datagrams over UDP: 200 sent"})
    EXPECT_NE(bench.second.find(part), std::string::npos) << part << "\n" << bench.second;

  const std::vector<KeyEvent> typed = {{0x10, 1}, {'H', 3}, {0x10, 2}, {'I', 3}, {0x10, 1}, {'1', 3}, {0x10, 2}};
  // The pad from --udp, then the 200 TCP pads of the bench (UDP ones may drop).
  ASSERT_TRUE(wait_until([] {
    std::lock_guard<std::mutex> g(record().lock);
    return record().pads.size() >= 201;
  }));
  std::lock_guard<std::mutex> g(record().lock);
  EXPECT_EQ(record().keys, typed);
  EXPECT_EQ(record().pads[0].index1, 5);
  EXPECT_EQ(record().pads[0].value1, 0xFE);
  EXPECT_EQ(record().pads[0].index2, PAD_NO_INPUT);
}
