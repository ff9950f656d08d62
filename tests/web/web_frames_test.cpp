#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "net_test_support.h"
#include "web_frames.h"

namespace {

std::vector<std::vector<uint8_t>> dispatched;
int32_t reply_to_pictures = 0;

// Records each body; asks for a reply to a picture message, and marks it so
// the test can see the reply carries the rewritten body.
int32_t recording_dispatcher(uint8_t* body) {
  dispatched.emplace_back(body, body + MAX_BODY_LENGTH);
  uint16_t type;
  std::memcpy(&type, body, 2);
  if (type == MSG_TYPE_PICTURE && reply_to_pictures) {
    const uint16_t op = 0x0203;  // host form, as a handler writes it
    std::memcpy(body + 2, &op, 2);
    return 1;
  }
  return 0;
}

class WebFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::recorder().clear();
    dispatched.clear();
    reply_to_pictures = 1;
  }

  WebFrameOutcome handle(const std::vector<uint8_t>& message) {
    return handle_web_frame(message.data(), message.size(), recording_dispatcher, reply_);
  }

  uint8_t reply_[REPLY_FRAME_SIZE];
};

// A pad body in network order: type 4, then index1/index2/value1/value2.
std::vector<uint8_t> pad_body() { return {0, 4, 0, 1, 0, 255, 0, 7, 0, 0}; }

TEST_F(WebFrames, RejectsWhatIsNotExactlyOneFrame) {
  const std::vector<uint8_t> body = pad_body();
  std::vector<uint8_t> two = nettest::frame(body);
  const std::vector<uint8_t> second = nettest::frame(body);
  two.insert(two.end(), second.begin(), second.end());
  struct Case {
    const char* what;
    std::vector<uint8_t> message;
    const char* line;
  } cases[] = {
      {"empty", {}, "ns msg header error"},
      {"short header", {0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0}, "ns msg header error"},
      {"wrong magic", nettest::frame(body, 0, 0xA1B2C3D5u), "ns msg header error"},
      {"oversized length", nettest::frame(std::vector<uint8_t>(1045, 0)), "ns msg length error"},
      {"length beyond any body", nettest::frame(body, 0, 0xA1B2C3D4u, 0xFFFFFFFFll), "ns msg length error"},
      {"body shorter than announced", nettest::frame(body, 0, 0xA1B2C3D4u, 11), "ns msg length error"},
      {"body longer than announced", nettest::frame(body, 0, 0xA1B2C3D4u, 9), "ns msg length error"},
      {"two frames in one message", two, "ns msg length error"},
  };
  for (const Case& c : cases) {
    nettest::recorder().clear();
    EXPECT_EQ(handle(c.message), WebFrameOutcome::Rejected) << c.what;
    EXPECT_EQ(nettest::recorder().log(), std::vector<std::string>{c.line}) << c.what;
  }
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(WebFrames, DispatchesTheBodyInHostForm) {
  EXPECT_EQ(handle(nettest::frame(pad_body(), 77)), WebFrameOutcome::Handled);
  ASSERT_EQ(dispatched.size(), 1u);
  // The body the control connection would hand over for the same bytes.
  std::vector<uint8_t> expected(MAX_BODY_LENGTH, 0);
  const std::vector<uint8_t> body = pad_body();
  std::copy(body.begin(), body.end(), expected.begin());
  body_to_host(expected.data());
  EXPECT_EQ(dispatched[0], expected);
  uint16_t type;
  std::memcpy(&type, dispatched[0].data(), 2);
  EXPECT_EQ(type, MSG_TYPE_PAD);
  EXPECT_TRUE(nettest::recorder().log().empty());
}

TEST_F(WebFrames, LargestBodyAndEmptyBody) {
  std::vector<uint8_t> largest(MAX_BODY_LENGTH, 0);
  largest[1] = 4;
  EXPECT_EQ(handle(nettest::frame(largest)), WebFrameOutcome::Handled);
  EXPECT_EQ(dispatched.size(), 1u);
  // An empty body dispatches nothing and is no error, as on the control connection.
  EXPECT_EQ(handle(nettest::frame({})), WebFrameOutcome::Handled);
  EXPECT_EQ(dispatched.size(), 1u);
  EXPECT_TRUE(nettest::recorder().log().empty());
}

TEST_F(WebFrames, ReplyIsOneWholeFrameInNetworkOrder) {
  const std::vector<uint8_t> picture = {0, 6, 0, 1};
  ASSERT_EQ(handle(nettest::frame(picture)), WebFrameOutcome::Reply);
  EXPECT_EQ(load_be32(reply_), PACKET_MAGIC);
  EXPECT_EQ(load_be32(reply_ + 4), MAX_BODY_LENGTH);
  EXPECT_EQ(load_be32(reply_ + 8), 0u);
  EXPECT_EQ(load_be16(reply_ + 12), MSG_TYPE_PICTURE);
  EXPECT_EQ(load_be16(reply_ + 14), 0x0203);

  reply_to_pictures = 0;
  EXPECT_EQ(handle(nettest::frame(picture)), WebFrameOutcome::Handled);
}

}  // namespace
