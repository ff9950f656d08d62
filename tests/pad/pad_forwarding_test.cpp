// Controller forwarding against a binding whose entries are functions of this
// test: the records and count handed to the library, and the log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "detail_log_flag.h"
#include "dispatcher.h"
#include "input_handlers.h"
#include "library_binding.h"
#include "library_binding_testing.h"
#include "input_source.h"
#include "log_printf.h"
#include "pad_forwarding.h"
#include "pad_hold.h"
#include "wire.h"

namespace {

struct PostCall {
  BtnMsgRecord records[2];  // the handler's whole array, counted or not
  int32_t count;
};

std::mutex g_lock;
std::vector<PostCall> g_calls;
std::vector<std::string> g_lines;

int32_t VEXON_CALL record_post_multi(const BtnMsgRecord* records, int32_t count) {
  PostCall call{};
  std::memcpy(call.records, records, sizeof call.records);
  call.count = count;
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls.push_back(call);
  return count > 0 && records[0].index > 18 ? 1 : 0;  // a library rejects bad indexes
}

std::vector<int> g_pad_posts;  // the pad of each Vexon_PostPadMSG call

int32_t VEXON_CALL record_post_pad(int32_t pad, const BtnMsgRecord*, int32_t) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_pad_posts.push_back(pad);
  return 0;
}

void record_line(const char* text) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_lines.emplace_back(text);
}

// The payload at an odd address, as it may sit in a body buffer.
void send_pad(uint16_t index1, uint16_t index2, uint16_t value1, uint16_t value2) {
  uint8_t buffer[1 + sizeof(PadMessagePayload)];
  const PadMessagePayload payload{index1, index2, value1, value2};
  std::memcpy(buffer + 1, &payload, sizeof payload);
  handle_pad_message(buffer + 1);
}

class PadForwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_pad_posts.clear();
    g_lines.clear();
    DetailLogFlag.store(true);
    bind_library_for_testing(nullptr, nullptr, nullptr, record_post_multi);
    set_log_sink(record_line);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    unbind_library();
    DetailLogFlag.store(true);
  }
};

struct PadCase {
  const char* name;
  uint16_t index1, index2, value1, value2;
  int32_t count;
  BtnMsgRecord record0, record1;  // both slots, as the library would find them
  const char* line;
};

TEST_F(PadForwarding, RecordsCountAndLogLine) {
  const PadCase cases[] = {
      {"both absent", 255, 255, 7, 9, 0, {255, 0, {}}, {0, 0, {}}, "按键1:255,键值1:0  按键2:0,键值2:0\n"},
      {"first absent", 255, 3, 7, 100, 1, {3, 100, {}}, {0, 0, {}}, "按键:3,键值:100\n"},
      {"high byte dropped", 1, 255, 456, 0, 1, {1, -56, {}}, {255, 0, {}}, "按键:1,键值:-56\n"},
      {"second absent", 6, 255, 1, 50, 1, {6, 1, {}}, {255, 0, {}}, "按键:6,键值:1\n"},
      {"both present", 5, 3, 127, 1, 2, {5, 127, {}}, {3, 1, {}}, "按键1:5,键值1:127  按键2:3,键值2:1\n"},
      {"negative values", 2, 4, 0x80, 0x12FF, 2, {2, -128, {}}, {4, -1, {}},
       "按键1:2,键值1:-128  按键2:4,键值2:-1\n"},
      {"unknown index passed on", 19, 255, 1, 0, 1, {19, 1, {}}, {255, 0, {}}, "按键:19,键值:1\n"},
      // Only 0x00FF means absent.
      {"0x01FF is an index", 0x01FF, 255, 3, 0, 1, {0x01FF, 3, {}}, {255, 0, {}}, "按键:511,键值:3\n"},
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    g_lines.clear();
    send_pad(c.index1, c.index2, c.value1, c.value2);
    ASSERT_EQ(g_calls.size(), 1u);
    const PostCall& call = g_calls[0];
    EXPECT_EQ(call.count, c.count);
    // Byte for byte: the value slots' upper 24 bits stay zero.
    EXPECT_EQ(std::memcmp(&call.records[0], &c.record0, sizeof(BtnMsgRecord)), 0)
        << call.records[0].index << "," << int(call.records[0].value);
    EXPECT_EQ(std::memcmp(&call.records[1], &c.record1, sizeof(BtnMsgRecord)), 0)
        << call.records[1].index << "," << int(call.records[1].value);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], c.line);
  }
}

TEST_F(PadForwarding, DetailLogOffStillCallsTheLibrary) {
  DetailLogFlag.store(false);
  send_pad(5, 3, 4, 1);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].count, 2);
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(PadForwarding, UnboundLibraryIsSkippedButLogged) {
  unbind_library();
  send_pad(5, 255, 4, 0);
  EXPECT_TRUE(g_calls.empty());
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "按键:5,键值:4\n");
}

TEST_F(PadForwarding, MissingExportIsSkipped) {
  bind_library_for_testing(nullptr, nullptr, nullptr, nullptr);
  send_pad(5, 255, 4, 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_lines.size(), 1u);
}

// From the wire through body_to_host and the dispatcher, as a connection
// hands a body over.
TEST_F(PadForwarding, WireBodyThroughTheDispatcher) {
  install_input_handlers();
  uint8_t body[MAX_BODY_LENGTH] = {0x00, 0x04, 0x00, 0x03, 0x00, 0x05, 0x00, 0x01, 0x00, 0x7F};
  body_to_host(body);
  EXPECT_EQ(dispatch_message_body(body), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].count, 2);
  EXPECT_EQ(g_calls[0].records[0].index, 5);
  EXPECT_EQ(g_calls[0].records[0].value, 127);
  EXPECT_EQ(g_calls[0].records[1].index, 3);
  EXPECT_EQ(g_calls[0].records[1].value, 1);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "按键1:5,键值1:127  按键2:3,键值2:1\n");
}

// A page's pad messages are told to the account in scope on its thread, pad
// 1's and a further pad's alike; a phone's thread has none.
TEST_F(PadForwarding, APagesMessagesReachItsAccountOfWhatIsHeld) {
  LibraryBinding additions{};
  additions.post_pad = record_post_pad;
  bind_pad_additions_for_testing(additions);
  for (int pad : {1, 2}) {
    SCOPED_TRACE(pad);
    PadHold hold;
    {
      PadTargetScope target(pad);
      PadHoldScope scope(hold);
      send_pad(255, 6, 0, 1);  // JOY_B_1 down, in the second pair
    }
    EXPECT_TRUE(hold.holding());
    send_pad(6, 255, 0, 0);  // out of scope: not this page's
    EXPECT_TRUE(hold.holding());
  }
  EXPECT_EQ(current_pad_hold(), nullptr);
}

// A silent page's held fields go back to rest, except on pad 1 while another
// source drives it too: a phone's press stands.
TEST_F(PadForwarding, RestOfHeldFieldsLeavesPadOneToAnotherDriver) {
  LibraryBinding additions{};
  additions.post_pad = record_post_pad;
  bind_pad_additions_for_testing(additions);
  const InputSource page = new_page_input_source();
  const InputSource phone = new_input_source();
  struct Case {
    const char* name;
    std::vector<InputSource> drivers;  // sources that moved pad 1
    int pad;
    bool posted;
  } cases[] = {
      {"pad 1 driven by the page alone", {page}, 1, true},
      {"pad 1 driven by nobody", {}, 1, true},
      {"pad 1 driven by the page and a phone", {page, phone}, 1, false},
      {"pad 1 driven by a phone alone", {phone}, 1, false},
      {"pad 2 beside a phone on pad 1", {phone}, 2, true},
  };
  BtnMsgRecord rest[2] = {};
  rest[0].index = 6;
  rest[1].index = 5;
  rest[1].value = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (InputSource driver : c.drivers) {
      InputSourceScope sender(driver);
      send_pad(7, 255, 1, 0);
    }
    g_calls.clear();
    g_pad_posts.clear();
    EXPECT_EQ(rest_held_fields(page, c.pad, rest, 2), c.posted);
    if (c.pad == 1) {
      EXPECT_TRUE(g_pad_posts.empty());
      ASSERT_EQ(g_calls.size(), c.posted ? 1u : 0u);
      if (c.posted) {
        EXPECT_EQ(g_calls[0].count, 2);
        EXPECT_EQ(std::memcmp(g_calls[0].records, rest, sizeof rest), 0);
      }
    } else {
      EXPECT_TRUE(g_calls.empty());
      EXPECT_EQ(g_pad_posts, std::vector<int>{c.pad});
    }
    for (InputSource driver : c.drivers) release_pad_of(driver);
  }
  EXPECT_FALSE(rest_held_fields(page, 1, rest, 0)) << "nothing to rest";
}

}  // namespace
