// The page's pointer messages: the parser's table of cases, malformed ones
// included, and what a page's messages do to a sink (the recording one).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_test_support.h"
#include "pointer_messages.h"
#include "pointer_sink_fake.h"

namespace {

using Kind = PointerCommand::Kind;
using Event = RecordedPointerEvent;
using EK = RecordedPointerEvent::Kind;

// One row of the table. The numbers default to zero and down to false, so rows that expect no
// values name only the text and the kind.
struct ParseCase {
  const char* text;
  Kind kind;
  int a = 0;
  int b = 0;
  bool down = false;
};

// Rows sit on both sides of each limit: a move of 32767 is taken and 32768 is not, a position of
// 65535 is taken and 65536 is not. Repeated, leading and trailing spaces are accepted, but a tab
// is not. NotPointer and Invalid must stay apart, because the first leaves the text to other
// handlers and the second claims it as a bad pointer message.
TEST(PointerCommandParse, TableOfCases) {
  const ParseCase cases[] = {
      // Not a pointer message at all: left to the other text handlers.
      {"", Kind::NotPointer},
      {"live on 320", Kind::NotPointer},
      {"pointers move 1 2", Kind::NotPointer},
      {"Pointer move 1 2", Kind::NotPointer},
      {"pointermove 1 2", Kind::NotPointer},
      // Moves: signed device pixels within the limit.
      {"pointer move 3 -4", Kind::Move, 3, -4},
      {"pointer move 0 0", Kind::Move, 0, 0},
      {"pointer move -32767 32767", Kind::Move, -32767, 32767},
      {"  pointer  move  5  6 ", Kind::Move, 5, 6},
      {"pointer move 32768 0", Kind::Invalid},
      {"pointer move 0 -32768", Kind::Invalid},
      {"pointer move 99999999999 0", Kind::Invalid},
      {"pointer move 1", Kind::Invalid},
      {"pointer move", Kind::Invalid},
      {"pointer move 1 2 3", Kind::Invalid},
      {"pointer move +1 2", Kind::Invalid},
      {"pointer move 1.5 2", Kind::Invalid},
      {"pointer move 0x10 2", Kind::Invalid},
      {"pointer move 1 2x", Kind::Invalid},
      {"pointer move - 2", Kind::Invalid},
      {"pointer move 1\t2", Kind::Invalid},
      // Positions: 0..65535 on both axes.
      {"pointer at 0 0", Kind::At, 0, 0},
      {"pointer at 32768 32768", Kind::At, 32768, 32768},
      {"pointer at 65535 65535", Kind::At, 65535, 65535},
      {"pointer at 65536 0", Kind::Invalid},
      {"pointer at 0 -1", Kind::Invalid},
      {"pointer at 100", Kind::Invalid},
      {"pointer at 1 2 3", Kind::Invalid},
      // Buttons 1..3, down or up.
      {"pointer button 1 down", Kind::Button, 1, 0, true},
      {"pointer button 2 up", Kind::Button, 2, 0, false},
      {"pointer button 3 down", Kind::Button, 3, 0, true},
      {"pointer button 0 down", Kind::Invalid},
      {"pointer button 4 down", Kind::Invalid},
      {"pointer button -1 up", Kind::Invalid},
      {"pointer button 1", Kind::Invalid},
      {"pointer button 1 pressed", Kind::Invalid},
      {"pointer button 1 DOWN", Kind::Invalid},
      {"pointer button 1 down now", Kind::Invalid},
      {"pointer button left down", Kind::Invalid},
      // Wheel: signed 1/120 notches.
      {"pointer wheel 0 120", Kind::Wheel, 0, 120},
      {"pointer wheel -40 -360", Kind::Wheel, -40, -360},
      {"pointer wheel 0 40000", Kind::Invalid},
      {"pointer wheel 0", Kind::Invalid},
      {"pointer wheel a b", Kind::Invalid},
      // Verbs.
      {"pointer", Kind::Invalid},
      {"pointer click 1", Kind::Invalid},
      {"pointer MOVE 1 2", Kind::Invalid},
  };
  for (const ParseCase& c : cases) {
    // The quotes make the empty text and outer spaces visible in a failure.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const PointerCommand command = parse_pointer_command(c.text);
    EXPECT_EQ(command.kind, c.kind);
    // For NotPointer and Invalid the other fields are left unchecked, so no caller should rely on
    // them.
    if (c.kind == Kind::Move || c.kind == Kind::At || c.kind == Kind::Wheel || c.kind == Kind::Button) {
      EXPECT_EQ(command.a, c.a);
      // A button command carries a single number, so b is not pinned down for it.
      if (c.kind != Kind::Button) {
        EXPECT_EQ(command.b, c.b);
      }
      EXPECT_EQ(command.down, c.down);
    }
  }
}

TEST(PointerCommandParse, EmbeddedZeroByteIsMalformed) {
  // The length is given because a plain C string would end at the zero byte: 16 characters and the
  // zero make 17. A parser that stopped at the zero would see a valid move.
  const std::string text("pointer move 1 2\0", 17);
  EXPECT_EQ(parse_pointer_command(text).kind, Kind::Invalid);
}

// The recorder and the sink are shared by the whole process, so each test starts by clearing them
// and installing the recording sink.
class PagePointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::recorder().clear();
    clear_recorded_pointer_events();
    set_pointer_sink(&recording_pointer_sink());
  }
  // Pages are locals of the test bodies and are gone by now, so the releases from their
  // destructors still reached the recording sink.
  void TearDown() override { set_pointer_sink(nullptr); }

  static std::vector<std::string> events() {
    std::vector<std::string> texts;
    for (const Event& e : recorded_pointer_events()) texts.push_back(pointer_event_text(e));
    return texts;
  }
  // Counts lines, not occurrences: a line holding the part twice adds one.
  static size_t log_lines_with(const std::string& part) {
    size_t n = 0;
    for (const std::string& line : nettest::recorder().log()) n += line.find(part) != std::string::npos;
    return n;
  }
};

// Nine messages go in and seven events come out. The zero move and the zero wheel are still
// reported as taken, though they leave no event.
TEST_F(PagePointerTest, MessagesReachTheSinkInOrder) {
  PagePointer page;
  for (const char* text : {"pointer move 3 -4", "pointer at 32768 100", "pointer button 1 down", "pointer move 0 0",
                           "pointer button 1 up", "pointer wheel 0 120", "pointer wheel 0 0", "pointer button 3 down",
                           "pointer button 3 up"})
    EXPECT_TRUE(page.on_text(text)) << text;
  // A zero move or wheel injects nothing (the page's keep-alive while held).
  EXPECT_EQ(events(), (std::vector<std::string>{"move 3 -4", "at 32768 100", "button 1 down", "button 1 up",
                                                "wheel 0 120", "button 3 down", "button 3 up"}));
  // Both pressed buttons were let go again, so nothing is held.
  EXPECT_FALSE(page.holding());
}

TEST_F(PagePointerTest, OtherTextIsNotTaken) {
  PagePointer page;
  // False tells the caller that the text is not for the pointer and may go to another handler.
  EXPECT_FALSE(page.on_text("live on 320"));
  EXPECT_FALSE(page.on_text("hello"));
  EXPECT_TRUE(events().empty());
}

// A page presses a button once and lets go only of what it pressed: an "up"
// of its own must not release the PC's real mouse button.
TEST_F(PagePointerTest, PressesOnceAndReleasesOnlyWhatItHeld) {
  PagePointer page;
  page.on_text("pointer button 2 up");
  page.on_text("pointer button 1 down");
  page.on_text("pointer button 1 down");
  page.on_text("pointer button 1 up");
  page.on_text("pointer button 1 up");
  // Five messages leave two events: the up of button 2 was never preceded by a down, and the
  // second down and second up of button 1 change nothing.
  EXPECT_EQ(events(), (std::vector<std::string>{"button 1 down", "button 1 up"}));
}

TEST_F(PagePointerTest, ReleaseAllLetsGoOfEveryHeldButton) {
  {
    // The inner block ends the page before the events are read, so the release made by its
    // destructor is among them.
    PagePointer page;
    page.on_text("pointer button 1 down");
    page.on_text("pointer button 3 down");
    EXPECT_TRUE(page.holding());
    page.release_all();
    EXPECT_FALSE(page.holding());
    page.release_all();  // nothing more
    // A page stays usable after release_all; this new press is what the destructor has to let go.
    page.on_text("pointer button 2 down");
  }  // a page that goes lets go too
  // release_all lets go in order of button number here, 1 before 3, and its second call adds
  // nothing.
  EXPECT_EQ(events(), (std::vector<std::string>{"button 1 down", "button 3 down", "button 1 up", "button 3 up",
                                                "button 2 down", "button 2 up"}));
}

// Times are passed in rather than waited for, so hours of silence cost nothing and the limit can
// be tested to the millisecond.
TEST_F(PagePointerTest, SilenceWithAButtonDownReleasesIt) {
  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  const milliseconds limit(POINTER_HOLD_LIMIT_MS);
  EXPECT_EQ(POINTER_HOLD_LIMIT_MS, 5000);
  PagePointer page;
  // Silence counts only while a button is down; even an hour without one releases nothing and
  // returns false.
  EXPECT_FALSE(page.release_if_silent(t0 + hours(1), limit));  // nothing held
  page.on_text("pointer button 1 down", t0);
  // At 4999 ms the button is still held.
  EXPECT_FALSE(page.release_if_silent(t0 + limit - milliseconds(1), limit));
  page.on_text("pointer move 0 0", t0 + seconds(4));  // a keep-alive restarts the count
  // The last message came at 4 s, so this is 4 s of silence, although the press is 8 s old.
  EXPECT_FALSE(page.release_if_silent(t0 + seconds(8), limit));
  // Exactly 5 s after the keep-alive: reaching the limit is enough, it need not be passed.
  EXPECT_TRUE(page.release_if_silent(t0 + seconds(9), limit));
  EXPECT_FALSE(page.holding());
  // The keep-alive restarted the count without leaving an event of its own.
  EXPECT_EQ(events(), (std::vector<std::string>{"button 1 down", "button 1 up"}));
  EXPECT_EQ(log_lines_with("已松开"), 1u);
}

// A malformed message returns true like a good one, so it is not offered to other handlers. Three
// bad messages of one page give one log line, which keeps a faulty page from flooding the log; a
// new page gets a line of its own, making two.
TEST_F(PagePointerTest, MalformedMessagesAreIgnoredWithOneLogLinePerPage) {
  {
    PagePointer page;
    EXPECT_TRUE(page.on_text("pointer move 1"));
    EXPECT_TRUE(page.on_text("pointer button 9 down"));
    EXPECT_TRUE(page.on_text("pointer at 70000 0"));
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(log_lines_with("无效的指针消息"), 1u);
  }
  PagePointer next;
  next.on_text("pointer wheel x y");
  EXPECT_EQ(log_lines_with("无效的指针消息"), 2u);
}

// Pages share the PC's one mouse: a button is down while any page holds it,
// so one player's page ending (or falling silent) never ends another's drag.
TEST_F(PagePointerTest, PagesShareTheMouseButtons) {
  using namespace std::chrono;
  // One action of a scenario. For a page's end the text is the digit of that page; for silence it
  // is unused.
  struct Step {
    int page;          // 0 or 1; 2: the page's end; 3: page 1 falls silent
    const char* text;  // for pages 0 and 1
  };
  // The events listed are those expected while the remaining pages still live, before their
  // destructors add releases.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"the second page's end leaves the first's drag",
       {{0, "pointer button 1 down"}, {1, "pointer button 1 down"}, {2, "1"}, {0, "pointer move 5 0"}},
       {"button 1 down", "move 5 0"}},
      {"the last holder's end lets go",
       {{0, "pointer button 1 down"}, {1, "pointer button 1 down"}, {2, "1"}, {2, "0"}},
       {"button 1 down", "button 1 up"}},
      {"silence lets go only of what no other page holds",
       {{0, "pointer button 1 down"}, {1, "pointer button 1 down"}, {1, "pointer button 3 down"}, {3, ""}},
       {"button 1 down", "button 3 down", "button 3 up"}},
      {"a page's own up lets the button go",
       {{0, "pointer button 1 down"}, {1, "pointer button 1 down"}, {1, "pointer button 1 up"},
        {0, "pointer button 1 up"}, {2, "0"}},
       {"button 1 down", "button 1 up"}},
      {"an up of a page that never pressed releases nothing",
       {{0, "pointer button 1 down"}, {1, "pointer button 1 up"}, {2, "1"}},
       {"button 1 down"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_recorded_pointer_events();
    const auto t0 = steady_clock::now();
    {
      // Held through pointers so that a step can end one page while the other goes on. Both are
      // new for each case, so no held button carries over.
      std::unique_ptr<PagePointer> pages[2] = {std::make_unique<PagePointer>(), std::make_unique<PagePointer>()};
      for (const Step& step : c.steps) {
        if (step.page == 2) {
          // The digit becomes the index: "1" minus '0' gives 1. Resetting runs the destructor,
          // which is how a closed page lets go.
          pages[step.text[0] - '0'].reset();
        } else if (step.page == 3) {
          // True even when only some of its buttons really go up: page 1 holds 1 and 3, but page 0
          // still holds 1, so only "button 3 up" is sent.
          EXPECT_TRUE(pages[1]->release_if_silent(t0 + hours(1), milliseconds(POINTER_HOLD_LIMIT_MS)));
        } else {
          // All messages carry the same time, so the silence step an hour later is far past the
          // limit.
          pages[step.page]->on_text(step.text, t0);
        }
      }
      // Must be checked inside the block: when it ends, pages still holding a button add their
      // ups, and the lists would no longer match.
      EXPECT_EQ(events(), c.events);
    }
    // With every page gone, nothing is left down.
    int down = 0;
    // Each down adds one and each up takes one away, so the sum must be zero. In the first case
    // page 0 still drags at the end of the steps, and its destructor supplies the missing up.
    for (const std::string& e : events()) {
      if (e.find(" down") != std::string::npos) ++down;
      if (e.find(" up") != std::string::npos) --down;
    }
    EXPECT_EQ(down, 0) << "a button left down after every page went";
  }
}

}  // namespace
