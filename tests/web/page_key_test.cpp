// The page's key file (made once, kept, private, replaced in one step, two
// starters agreeing on one key) and the endpoint that takes a new key at
// once: the old address refused from the next request, the open page let go,
// the front end told, and no key in any log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config_folder.h"
#include "net_test_support.h"
#include "page_key.h"
#include "web_client.h"
#include "web_endpoint.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path fresh_folder(const std::string& name) {
  static std::atomic<int> counter{0};
  const fs::path dir = fs::temp_directory_path() /
                       ("tavix-key-" + name + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                        "-" + std::to_string(++counter) + "-" + std::to_string(reinterpret_cast<uintptr_t>(&counter)));
  fs::remove_all(dir);
  return dir;
}

std::string file_text(const fs::path& path) {
  std::string text;
  read_text_file(path, &text);
  return text;
}

TEST(PageKey, OnlyThirtyTwoLowercaseHexCharactersAreAKey) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    std::string parsed;
  } cases[] = {
      {key, key},
      {key + "\n", key},
      {key + "\r\n", key},  // edited by hand on Windows
      {"", ""},
      {"\n", ""},
      {key.substr(1), ""},
      {key + "0", ""},
      {key + "\n\n", ""},
      {"0123456789ABCDEF0123456789ABCDEF", ""},
      {"0123456789abcdef0123456789abcdeg", ""},
      {" " + key, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_page_key(c.text), c.parsed) << "\"" << c.text << "\"";
}

TEST(PageKey, MadeOnceThenKeptFromStartToStart) {
  const fs::path file = fresh_folder("kept") / "tavix" / "page-key";
  PageKeySource source;
  const std::string first = load_or_create_page_key(file, &source);
  ASSERT_EQ(source, PageKeySource::created);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(file_text(file), first + "\n");
  for (int start = 0; start < 3; ++start) {
    EXPECT_EQ(load_or_create_page_key(file, &source), first);
    EXPECT_EQ(source, PageKeySource::read);
  }
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  fs::remove_all(file.parent_path().parent_path());
}

#ifndef _WIN32
TEST(PageKey, TheFileIsTheUsersAloneWhateverTheUmask) {
  const fs::path file = fresh_folder("private") / "page-key";
  const mode_t before = ::umask(0);  // a umask that would leave it readable by all
  const std::string key = load_or_create_page_key(file);
  ::umask(before);
  ASSERT_FALSE(key.empty());
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A new key keeps it so.
  ASSERT_FALSE(make_new_page_key(file).empty());
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A key file copied in by hand, readable by others, is made private.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_FALSE(load_or_create_page_key(file).empty());
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  fs::remove_all(file.parent_path());
}

// Two programs starting at once (a second instance, the server and
// --new-key's reader) end with one key between them: the first file stays.
TEST(PageKey, ProcessesStartingTogetherAgreeOnOneKey) {
  for (int round = 0; round < 20; ++round) {
    const fs::path file = fresh_folder("race") / "page-key";
    int pipes[4][2];
    pid_t children[4];
    for (int c = 0; c < 4; ++c) {
      ASSERT_EQ(::pipe(pipes[c]), 0);
      children[c] = ::fork();
      ASSERT_GE(children[c], 0);
      if (children[c] == 0) {
        const std::string key = load_or_create_page_key(file);
        const ssize_t n = ::write(pipes[c][1], key.data(), key.size());
        ::_exit(n == static_cast<ssize_t>(key.size()) && !key.empty() ? 0 : 1);
      }
      ::close(pipes[c][1]);
    }
    std::set<std::string> keys;
    for (int c = 0; c < 4; ++c) {
      char buffer[64] = {};
      const ssize_t n = ::read(pipes[c][0], buffer, sizeof buffer);
      ::close(pipes[c][0]);
      int status = 0;
      ASSERT_EQ(::waitpid(children[c], &status, 0), children[c]);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      keys.insert(std::string(buffer, n > 0 ? n : 0));
    }
    ASSERT_EQ(keys.size(), 1u) << "round " << round;
    EXPECT_EQ(file_text(file), *keys.begin() + "\n");
    fs::remove_all(file.parent_path());
  }
}
#endif

TEST(PageKey, ADamagedFileIsReplacedAndANewKeyReplacesTheOld) {
  const fs::path dir = fresh_folder("damaged");
  const fs::path file = dir / "page-key";
  fs::create_directories(dir);
  {
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a key\n", f);
    std::fclose(f);
  }
  PageKeySource source;
  const std::string first = load_or_create_page_key(file, &source);
  EXPECT_EQ(source, PageKeySource::replaced_damaged);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(read_page_key(file), first);

  const std::string second = make_new_page_key(file);
  ASSERT_EQ(second.size(), 32u);
  EXPECT_NE(second, first);
  EXPECT_EQ(read_page_key(file), second);
  EXPECT_EQ(load_or_create_page_key(file, &source), second);
  EXPECT_EQ(source, PageKeySource::read);
  fs::remove_all(dir);
}

TEST(PageKey, NoFolderNoKey) {
  PageKeySource source;
  EXPECT_EQ(load_or_create_page_key(fs::path(), &source), "");
  EXPECT_EQ(source, PageKeySource::failed);
  EXPECT_EQ(make_new_page_key(fs::path()), "");
}

bool any_log_line_holds(const std::string& part) {
  const auto lines = nettest::recorder().log();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class PageKeyEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::recorder().clear();
    dir_ = fresh_folder("endpoint");
    file_ = dir_ / "tavix" / "page-key";
  }

  void TearDown() override {
    stop_web_endpoint(endpoint_);
    fs::remove_all(dir_);
  }

  // `keyCheckMs`: the period of the endpoint's own look at the file; long by
  // default, so what happens at a request is seen without it.
  void start(int keyCheckMs = 60000) {
    stop_web_endpoint(endpoint_);
    WebEndpointOptions options;
    options.firstPort = 0;
    options.bindAddress = "127.0.0.1";
    options.requestTimeoutMs = 1000;
    options.keyFile = file_;
    options.keyCheckMs = keyCheckMs;
    options.onKeyChange = [this](const WebEndpointAddress& address) {
      std::lock_guard<std::mutex> lock(lock_);
      changes_.push_back(address.page);
    };
    endpoint_ = start_web_endpoint(options);
    ASSERT_TRUE(endpoint_);
    port_ = web_endpoint_address(*endpoint_).port;
  }

  std::vector<std::string> changes() {
    std::lock_guard<std::mutex> lock(lock_);
    return changes_;
  }

  fs::path dir_;
  fs::path file_;
  WebEndpointHandle endpoint_;
  uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<std::string> changes_;
};

TEST_F(PageKeyEndpointTest, TheSameAddressAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(start());
  const WebEndpointAddress first = web_endpoint_address(*endpoint_);
  EXPECT_EQ(first.token, read_page_key(file_));
  EXPECT_TRUE(any_log_line_holds("已生成网页控制器的访问密钥"));
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(web_endpoint_address(*endpoint_).token, first.token);
  EXPECT_EQ(webtest::http_get(port_, "/?t=" + first.token).status, 200);
  EXPECT_FALSE(any_log_line_holds(first.token));
}

TEST_F(PageKeyEndpointTest, ANewKeyHoldsAtOnceAndLetsTheOpenPageGo) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string old_key = web_endpoint_address(*endpoint_).token;
  webtest::PageClient page;
  ASSERT_EQ(page.open(port_, "/ws?t=" + old_key + "&name=p"), 101);

  const std::string new_key = make_new_page_key(file_);
  ASSERT_FALSE(new_key.empty());
  // From the very next request, before any timer could notice.
  EXPECT_EQ(webtest::http_get(port_, "/?t=" + old_key).status, 403);
  EXPECT_EQ(webtest::http_get(port_, "/?t=" + new_key).status, 200);
  EXPECT_EQ(webtest::PageClient().open(port_, "/ws?t=" + old_key + "&name=q"), 403);

  // The page on the old key is let go.
  std::vector<uint8_t> message;
  EXPECT_TRUE(nettest::wait_until([&] {
    page.read(message, 100);
    return page.closed();
  }));
  const WebEndpointAddress now = web_endpoint_address(*endpoint_);
  EXPECT_EQ(now.token, new_key);
  EXPECT_EQ(now.page, now.loggable + "?t=" + new_key);
  EXPECT_EQ(changes(), std::vector<std::string>{now.page});
  EXPECT_TRUE(any_log_line_holds("网页控制器已换用新的访问密钥"));
  EXPECT_FALSE(any_log_line_holds(old_key));
  EXPECT_FALSE(any_log_line_holds(new_key));
}

TEST_F(PageKeyEndpointTest, ANewKeyWrittenWhileIdleIsTakenByTheTimer) {
  ASSERT_NO_FATAL_FAILURE(start(50));
  const std::string new_key = make_new_page_key(file_);
  ASSERT_FALSE(new_key.empty());
  EXPECT_TRUE(nettest::wait_until([&] { return changes().size() == 1; }));
  EXPECT_EQ(web_endpoint_address(*endpoint_).token, new_key);
}

TEST_F(PageKeyEndpointTest, AMissingOrDamagedFileLeavesTheKeyInUse) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string key = web_endpoint_address(*endpoint_).token;
  fs::remove(file_);
  EXPECT_EQ(webtest::http_get(port_, "/?t=" + key).status, 200);
  {
    std::FILE* f = std::fopen(file_.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("garbage", f);
    std::fclose(f);
  }
  EXPECT_EQ(webtest::http_get(port_, "/?t=" + key).status, 200);
  EXPECT_TRUE(changes().empty());
}

TEST_F(PageKeyEndpointTest, TheRefusalSpeaksToAUserInChineseAndEnglish) {
  ASSERT_NO_FATAL_FAILURE(start());
  const webtest::HttpReply reply = webtest::http_get(port_, "/?t=" + std::string(32, '0'));
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.contentType, "text/html; charset=utf-8");
  // UTF-8 of 这个网页地址已失效 ("this page address no longer works").
  EXPECT_NE(reply.body.find("\xe8\xbf\x99\xe4\xb8\xaa\xe7\xbd\x91\xe9\xa1\xb5\xe5\x9c\xb0\xe5\x9d\x80\xe5\xb7\xb2\xe5\xa4\xb1\xe6\x95\x88"),
            std::string::npos);
  EXPECT_NE(reply.body.find("This page address no longer works"), std::string::npos);
  EXPECT_NE(reply.body.find("QR code"), std::string::npos);
  for (const char* word : {"token", "403"}) EXPECT_EQ(reply.body.find(word), std::string::npos) << word;
}

}  // namespace
