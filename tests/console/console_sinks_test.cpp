// The console's GBK converter, used by the log sink, the link-state sink and
// the terminal question from whatever thread they run on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "console_sinks.h"

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(GbkToUtf8, Table) {
  struct Case {
    std::string gbk;
    std::string utf8;
  } cases[] = {
      {"", ""},
      {"Pixel 8", "Pixel 8"},
      {"\xD5\xC5\xC8\xFD\xB5\xC4\xCA\xD6\xBB\xFA", "张三的手机"},
      {"\xB5\xB1\xC7\xB0\xD7\xB4\xCC\xAC: \xD2\xD1\xC1\xAC\xBD\xD3\xB5\xBD", "当前状态: 已连接到"},
      {"a\xFF" "b", "a" + kFffd + "b"},      // 0xFF is no GBK byte
      {"\xD5\xC5\xB5", "张" + kFffd},       // a lead byte at the end
  };
  for (const Case& c : cases) EXPECT_EQ(gbk_to_utf8(c.gbk), c.utf8) << c.gbk;
}

// One log entry is one line on the terminal: the program's texts mostly end
// in a line break of their own, some do not.
TEST(ConsoleLogLine, OneLineBreakPerEntry) {
  struct Case {
    const char* text;
    std::string ends;
  } cases[] = {
      {"\xCD\xF8\xD2\xB3\xBF\xCD\xBB\xA7\xB6\xCB\xBD\xD3\xC8\xEB\n", "网页客户端接入\n"},
      {"ns msg header error", "ns msg header error\n"},
      {"two breaks\r\n\n", "two breaks\n"},
      {"", "\n"},
  };
  for (const Case& c : cases) {
    const std::string line = console_log_line(c.text);
    ASSERT_GE(line.size(), c.ends.size()) << line;
    EXPECT_EQ(line.substr(line.size() - c.ends.size()), c.ends) << c.text;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
  }
}

// Several threads converting at once each get their own text back, whole:
// lines of the log, the status line and the question never mix.
TEST(GbkToUtf8, ThreadsConvertingAtOnceEachGetTheirOwnText) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 3000;
  std::vector<std::string> texts;
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    // Lengths that take one or several rounds of the converter's buffer,
    // and a byte that is not GBK, which resets the converter.
    std::string text = "thread " + std::to_string(t) + " ";
    std::string utf8 = text;
    for (int k = 0; k < 40 * (t + 1); ++k) {
      text += "\xCA\xD6\xBB\xFA";  // 手机
      utf8 += "手机";
    }
    if (t % 2) {
      text += "\xFF";
      utf8 += kFffd;
    }
    text += std::to_string(t);
    utf8 += std::to_string(t);
    texts.push_back(text);
    expected.push_back(utf8);
  }
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::string> first_wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        std::string got = gbk_to_utf8(texts[t]);
        if (got != expected[t]) {
          if (wrong.fetch_add(1) == 0) first_wrong[t] = got;
          return;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(first_wrong[t].empty()) << "thread " << t << " got " << first_wrong[t].substr(0, 200);
}

}  // namespace
