/*
 * Exercises the control connection in two ways: through a running service over loopback TCP, and
 * by running its receive loop on a scripted stream with a clock of its own. In the first kind the
 * fixture empties the shared recorder and key list, installs a key handler and starts the service;
 * the test then connects a phone, sends frames and judges by the bytes that come back, the
 * recorded states and log lines, and the captured keys. The second kind hands
 * control_connection_serve a set of callbacks over in-memory steps, so long time-outs pass without
 * waiting and the outcome for the socket can be read off afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "control_connection.h"
#include "dispatcher.h"
#include "link_state.h"
#include "loopback_peer.h"
#include "net_test_support.h"
#include "service.h"
#include "socket_util.h"
#include "wire.h"

namespace {

using nettest::frame;
using nettest::recorder;
using nettest::wait_until;

// Guards g_keys, which the service's connection thread appends to while the test thread reads it.
std::mutex g_keys_lock;
std::vector<KeyMessagePayload> g_keys;

// Copies the payload into a struct of its own, so the stored key does not depend on the buffer
// behind the pointer or on its alignment.
void record_key(uint8_t* payload) {
  KeyMessagePayload k;
  std::memcpy(&k, payload, sizeof k);
  std::lock_guard<std::mutex> g(g_keys_lock);
  g_keys.push_back(k);
}

size_t keys_seen() {
  std::lock_guard<std::mutex> g(g_keys_lock);
  return g_keys.size();
}

// Bodies start with a big-endian type and a second 16-bit field: here type 3 and key code 0x0041,
// which the handler sees as keyCode 0x41.
const std::vector<uint8_t> kKeyBody = {0x00, 0x03, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00};
// Type 6, operation 3. The last four bytes are a recognisable pattern that has to come back
// unchanged in the reply.
const std::vector<uint8_t> kPictureOp3 = {0x00, 0x06, 0x00, 0x03, 0xDE, 0xAD, 0xBE, 0xEF};

// Reads `n` bytes or fails; returns what arrived.
std::vector<uint8_t> read_exact(int fd, size_t n, int ms = 2000) {
  std::vector<uint8_t> got(n);
  size_t total = 0;
  while (total < n) {
    int r = socket_receive_timeout(fd, got.data() + total, int(n - total), ms);
    // Zero is a time-out, and a close or an error ends the read too. The limit applies to each
    // receive, so a trickling sender can stretch the total beyond `ms`.
    if (r <= 0) break;
    total += size_t(r);
  }
  got.resize(total);
  return got;
}

// A byte that arrives gives false just as a time-out does, so a true result also shows that
// nothing was sent before the close.
bool peer_closed(int fd, int ms = 2000) {
  uint8_t b;
  return socket_receive_timeout(fd, &b, 1, ms) == SOCKET_PEER_CLOSED;
}

void send_all(int fd, const std::vector<uint8_t>& bytes) {
  // A failed ASSERT returns from this helper only; the calling test carries on with the failure
  // recorded.
  ASSERT_EQ(loopback::send_raw(fd, bytes.data(), bytes.size()), int(bytes.size()));
}

class ControlConnection : public testing::Test {
 protected:
  void SetUp() override {
    recorder().clear();
    {
      std::lock_guard<std::mutex> g(g_keys_lock);
      g_keys.clear();
    }
    set_message_handler(MSG_TYPE_KEY, record_key);
    service = nettest::start_test_service(150, 150);
    port = service->info.tcpPort;
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    for (int fd : phones) loopback::close_fd(fd);
    nettest::stop_and_settle(service);
    // Removed only after the service has been stopped, since frames may arrive until then.
    set_message_handler(MSG_TYPE_KEY, nullptr);
    // The connection thread reports its end before this test's sinks go on to the next.
    wait_until([this] { return service->connection.peerSocket.load() == -1; });
  }
  // Returns once the service reports that it is receiving. The search covers every state recorded
  // since SetUp, so it proves this only for the first phone of a test; a second one would match
  // the first one's entry.
  int connect_phone() {
    int fd = loopback::tcp_connect(port);
    EXPECT_GT(fd, 0);
    phones.push_back(fd);
    EXPECT_TRUE(wait_until([] {
      for (auto& s : recorder().link())
        if (s.first == LINK_RECEIVING) return true;
      return false;
    }));
    return fd;
  }
  // Also serves as a barrier: frames on one connection are handled in order, so once the reply is
  // here, the frames sent before it have been dispatched and can be counted without polling.
  void expect_echo_reply(int fd) {
    send_all(fd, frame(kPictureOp3));
    auto reply = read_exact(fd, REPLY_FRAME_SIZE);
    ASSERT_EQ(reply.size(), REPLY_FRAME_SIZE);
    // Magic, then the body length 0x00000414 = 1044, then sequence 0, all big-endian.
    const uint8_t header[12] = {0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00, 0x04, 0x14, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(reply.data(), header, 12));
    EXPECT_TRUE(std::equal(kPictureOp3.begin(), kPictureOp3.end(), reply.begin() + 12));
    // The echoed body fills only the first eight bytes after the header; the rest of the reply
    // must be zero padding.
    for (size_t i = 12 + kPictureOp3.size(); i < reply.size(); ++i) ASSERT_EQ(reply[i], 0) << i;
  }

  ServiceContext* service = nullptr;
  uint16_t port = 0;
  std::vector<int> phones;
};

TEST_F(ControlConnection, PictureFrameGetsOneEchoReplyAndKeyFramesNone) {
  int phone = connect_phone();
  send_all(phone, frame(kKeyBody));
  expect_echo_reply(phone);  // the first bytes back are the picture's reply
  EXPECT_EQ(keys_seen(), 1u);
  uint8_t extra;
  EXPECT_EQ(socket_receive_timeout(phone, &extra, 1, 50), 0) << "exactly one reply frame";
}

TEST_F(ControlConnection, FramesSharingASendAndAFrameSplitAcrossSendsAreEachDispatchedOnceInOrder) {
  int phone = connect_phone();
  std::vector<uint8_t> burst;
  for (uint8_t key = 0x41; key < 0x46; ++key) {
    auto f = frame({0x00, 0x03, 0x00, key, 0x00, 0x00, 0x00, 0x00});
    burst.insert(burst.end(), f.begin(), f.end());
  }
  auto split = frame({0x00, 0x03, 0x00, 0x5A, 0x00, 0x00, 0x00, 0x00});
  // Five whole frames of 20 bytes plus 7 of the sixth make 107 bytes in one send. The other 5
  // header bytes and the 8 body bytes follow after the pause.
  burst.insert(burst.end(), split.begin(), split.begin() + 7);  // header cut short
  send_all(phone, burst);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  send_all(phone, std::vector<uint8_t>(split.begin() + 7, split.end()));
  expect_echo_reply(phone);
  std::lock_guard<std::mutex> g(g_keys_lock);
  std::vector<uint16_t> codes;
  for (auto& k : g_keys) codes.push_back(k.keyCode);
  EXPECT_EQ(codes, (std::vector<uint16_t>{0x41, 0x42, 0x43, 0x44, 0x45, 0x5A}));
}

TEST_F(ControlConnection, SecondPhoneIsClosedAtOnceAndSilently) {
  int first = connect_phone();
  // Connected directly, because connect_phone would wait for a receiving state that this phone
  // never causes.
  int second = loopback::tcp_connect(port);
  phones.push_back(second);
  EXPECT_TRUE(peer_closed(second));
  expect_echo_reply(first);
  size_t connected = 0;
  for (auto& s : recorder().link()) connected += s.first == LINK_CONNECTED;
  EXPECT_EQ(connected, 1u);
}

TEST_F(ControlConnection, WrongMagicIsLoggedAndTheConnectionStays) {
  int phone = connect_phone();
  // A header alone: a body after a wrong magic would be read as the next header.
  send_all(phone, frame({}, 0, 0x11223344, 0));
  expect_echo_reply(phone);
  EXPECT_EQ(recorder().count("ns msg header error"), 1u);
  EXPECT_EQ(keys_seen(), 0u);
}

TEST_F(ControlConnection, OverlongBodyLengthReadsNoBody) {
  int phone = connect_phone();
  // The header announces 2000 bytes but none follow. If the service tried to read them, it would
  // swallow the picture frame sent next and no reply would come.
  send_all(phone, frame({}, 0, PACKET_MAGIC, 2000));
  expect_echo_reply(phone);  // the next bytes are read as the next header
  EXPECT_EQ(recorder().count("ns msg length error"), 1u);
}

TEST_F(ControlConnection, FrameSplitAcrossReceivesIsCompleted) {
  int phone = connect_phone();
  auto f = frame(kKeyBody);
  for (size_t cut : {size_t(5), size_t(12), size_t(15)}) {
    // The pieces are bytes 0-5, 5-12 and 12-15, with 15-20 sent last: a cut inside the header, one
    // exactly at its end, and one inside the body.
    size_t from = cut == 5 ? 0 : (cut == 12 ? 5 : 12);
    std::vector<uint8_t> piece(f.begin() + from, f.begin() + cut);
    send_all(phone, piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  send_all(phone, std::vector<uint8_t>(f.begin() + 15, f.end()));
  EXPECT_TRUE(wait_until([] { return keys_seen() == 1; }));
  expect_echo_reply(phone);
  EXPECT_EQ(recorder().count("ns msg length error"), 0u);
  EXPECT_EQ(recorder().count("ns msg header error"), 0u);
}

TEST_F(ControlConnection, BodyIncompleteWhenTheLimitPassesIsALengthError) {
  int phone = connect_phone();
  auto f = frame(kKeyBody);
  // Sends 17 of the 20 bytes: the full header and 5 of the 8 body bytes.
  send_all(phone, std::vector<uint8_t>(f.begin(), f.end() - 3));
  EXPECT_TRUE(wait_until([] { return recorder().count("ns msg length error") == 1; }));
  // The three late bytes and a following frame: the stream is misframed from
  // here on, but the connection stays open.
  expect_echo_reply(phone);
  EXPECT_EQ(keys_seen(), 0u);
}

TEST_F(ControlConnection, ThreeMissedHeadersEndTheConnectionWithStatesInOrder) {
  ServiceInfo query{};
  std::strcpy(query.name, "phone-7");
  // Stored before connecting, because the name is reported with the connected state at the moment
  // the phone is admitted.
  store_last_query(*service, query);
  int phone = connect_phone();
  EXPECT_TRUE(peer_closed(phone, 3000));
  // Seeing the socket close does not show that the last state has been recorded yet, so this is
  // polled separately.
  EXPECT_TRUE(wait_until([] { return recorder().link().size() == 3; }));
  auto states = recorder().link();
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0], std::make_pair(LINK_CONNECTED, std::string("phone-7")));
  EXPECT_EQ(states[1], std::make_pair(LINK_RECEIVING, std::string("(null)")));
  EXPECT_EQ(states[2], std::make_pair(LINK_DISCONNECTED, std::string("(null)")));
  auto log = recorder().log();
  auto admitted = std::find_if(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind("新客户端接入(127.0.0.1:", 0) == 0;
  });
  ASSERT_NE(admitted, log.end());
  EXPECT_EQ(admitted->back(), ')') << "no line end of its own";
}

TEST_F(ControlConnection, NameWithoutTerminatorEndsAtTheFieldsLastByte) {
  ServiceInfo query{};
  // Fills the whole field and leaves no zero byte, so a reader relying on a terminator would run
  // past its end.
  std::memset(query.name, 'n', sizeof query.name);
  store_last_query(*service, query);
  connect_phone();
  auto states = recorder().link();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states[0].second, std::string(64, 'n'));
}

TEST_F(ControlConnection, ConnectWithoutDiscoveryReportsAnEmptyName) {
  connect_phone();
  auto states = recorder().link();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states[0], std::make_pair(LINK_CONNECTED, std::string()));
}

// A scripted stream: each step is bytes to deliver (split as the reader
// asks), a time-out, or the end of the stream.
struct ScriptedStream {
  struct Step {
    enum Kind { bytes, timeout, closed } kind;
    std::vector<uint8_t> data;
  };
  std::vector<Step> steps;
  size_t next = 0;
  int64_t clock = 0;
  std::vector<std::vector<uint8_t>> sent;

  // Serves at most one step per call. Running past the last step reads as a closed peer, so a
  // script needs no explicit end and a loop cannot hang on it.
  static int receive(void* c, int, void* buffer, int wanted, int ms) {
    auto* s = static_cast<ScriptedStream*>(c);
    if (s->next >= s->steps.size()) return SOCKET_PEER_CLOSED;
    Step& step = s->steps[s->next];
    if (step.kind == Step::timeout) {
      // Moves the clock by the full wait, so a deadline computed from now() expires at once in
      // real time.
      s->clock += ms;
      ++s->next;
      return 0;
    }
    // Does not advance, so repeated reads keep reporting the close.
    if (step.kind == Step::closed) return SOCKET_PEER_CLOSED;
    int n = std::min<int>(wanted, int(step.data.size()));
    std::memcpy(buffer, step.data.data(), size_t(n));
    // Bytes beyond `wanted` stay in the step for the next call, so one step can supply a header
    // and then its body.
    step.data.erase(step.data.begin(), step.data.begin() + n);
    if (step.data.empty()) ++s->next;
    return n;
  }
  static int send_all(void* c, int, const void* data, int length, int) {
    auto* p = static_cast<const uint8_t*>(data);
    static_cast<ScriptedStream*>(c)->sent.emplace_back(p, p + length);
    return length;
  }
  static int64_t now(void* c) { return static_cast<ScriptedStream*>(c)->clock; }
  static void close(void* c, int fd) { static_cast<ScriptedStream*>(c)->closed_fd = fd; }
  static void release(void* c, int fd) { static_cast<ScriptedStream*>(c)->released_fd = fd; }
  // -1 means the callback was not called; the tests use this to tell closing the socket from
  // merely releasing it.
  int closed_fd = -1;
  int released_fd = -1;

  // Runs the connection loop over the script; returns the states reported.
  void run(ConnectionSlot& slot) {
    ConnectionIo io{this, receive, send_all, now, close, release};
    control_connection_serve(&slot, slot.servedSocket, io);
  }
  void bytes(const std::vector<uint8_t>& b) { steps.push_back({Step::bytes, b}); }
  void timeouts(int n) {
    for (int i = 0; i < n; ++i) steps.push_back({Step::timeout, {}});
  }
};

int32_t echo_pictures(uint8_t* body) { return dispatch_message_body(body); }

TEST(ConnectionLoop, MissCountResetsOnAnyCompleteHeaderAndEndsAtTheThirdInARow) {
  ScriptedStream script;
  script.timeouts(2);
  script.bytes(frame(kKeyBody, 0, 0x01020304));  // wrong magic: still a complete header
  // The 8 body bytes behind the wrong magic are taken as a short header, so with the first
  // time-out they make one miss and the second time-out makes two. The picture header then resets
  // the count.
  script.timeouts(2);
  script.bytes(frame(kPictureOp3));
  script.timeouts(2);
  script.bytes({0xA1, 0xB2, 0xC3});  // a short header counts as a miss too
  script.timeouts(1);                // the rest never comes: third miss in a row
  script.bytes(frame(kPictureOp3));  // never read

  ConnectionSlot slot;
  slot.peerSocket.store(12345);  // a socket number the scripted stream stands for
  slot.servedSocket = 12345;
  slot.dispatcher = echo_pictures;
  slot.headerTimeoutMs = 15000;
  script.run(slot);
  EXPECT_EQ(script.closed_fd, 12345);
  // The slot still held this socket when the loop ended, so the connection closes it and empties
  // the slot instead of just releasing it.
  EXPECT_EQ(script.released_fd, -1);
  EXPECT_EQ(slot.peerSocket.load(), -1);
  EXPECT_EQ(script.sent.size(), 1u) << "the frame after the third miss is never read";
  EXPECT_EQ(script.next, script.steps.size() - 1);
}

TEST(ConnectionLoop, PiecesArrivingWithinTheLimitMakeOneFrame) {
  ScriptedStream script;
  auto f = frame(kPictureOp3);
  for (size_t i = 0; i < f.size(); ++i) script.bytes({f[i]});  // one byte per receive
  ConnectionSlot slot;
  slot.dispatcher = echo_pictures;
  script.run(slot);  // slot socket -1: runs no loop at all
  EXPECT_TRUE(script.sent.empty());

  slot.peerSocket.store(12345);
  slot.servedSocket = 12345;
  // The steps are rebuilt as well as rewound, because receive erases the bytes it delivers.
  script.next = 0;
  script.steps.clear();
  for (size_t i = 0; i < f.size(); ++i) script.bytes({f[i]});
  script.run(slot);
  ASSERT_EQ(script.sent.size(), 1u);
  EXPECT_EQ(script.sent[0].size(), REPLY_FRAME_SIZE);
}

// The stop path took this connection's socket out of the slot (and woke it),
// and the slot has since taken a newer phone: the ending connection releases
// its own socket and leaves the newcomer's alone.
TEST(ConnectionLoop, EndingConnectionNeverTakesANewerPhonesSocket) {
  ScriptedStream script;  // the woken stream reports its end at once
  ConnectionSlot slot;
  // servedSocket is what this connection owns and peerSocket is what the slot holds now; their
  // difference tells the ending connection that it has been replaced.
  slot.servedSocket = 12345;
  slot.peerSocket.store(777);
  script.run(slot);
  EXPECT_EQ(script.closed_fd, -1) << "closed a socket that is not its own";
  EXPECT_EQ(script.released_fd, 12345);
  EXPECT_EQ(slot.peerSocket.load(), 777);
}

}  // namespace
