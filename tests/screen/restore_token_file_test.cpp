// The portal's restore token between runs: where it lives, what is read back,
// and a write that replaces the old token in one step.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "restore_token_file.h"

namespace fs = std::filesystem;

namespace {

class TokenFolder : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tavix-token-test-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }
  static std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::path folder_;
};

// Restores an environment variable at the end of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST_F(TokenFolder, LivesInTheConfigFolderBesideTheTrustFile) {
  struct Case {
    const char* config;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/tavix/screencast-restore-token"},
      {"relative", "/home/u", "/home/u/.config/tavix/screencast-restore-token"},  // the XDG rule
      {nullptr, "/home/u", "/home/u/.config/tavix/screencast-restore-token"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(default_restore_token_file().string(), c.expected) << (c.config ? c.config : "(unset)");
  }
}

TEST_F(TokenFolder, AWrittenTokenIsReadBackAndReplacesTheOldOneWhole) {
  const fs::path file = folder_ / "config" / "tavix" / "screencast-restore-token";
  EXPECT_EQ(read_restore_token(file), "");  // none yet
  std::string why;
  ASSERT_TRUE(write_restore_token(file, "0f3c2a9e-6b1d-4c55-9b0e-2d7f1a8c4e11", &why)) << why;  // makes the folder
  EXPECT_EQ(read_restore_token(file), "0f3c2a9e-6b1d-4c55-9b0e-2d7f1a8c4e11");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the token lets its holder skip the question";

  ASSERT_TRUE(write_restore_token(file, "second", &why)) << why;
  EXPECT_EQ(read_all(file), "second\n");
  // Nothing of the writer's own is left beside it.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// A reader that opened the old file keeps reading the old token whole while
// the new one is written: the new file takes the name in one rename.
TEST_F(TokenFolder, AReaderOfTheOldFileIsNotDisturbedByAWrite) {
  const fs::path file = folder_ / "screencast-restore-token";
  std::string why;
  ASSERT_TRUE(write_restore_token(file, "old-token", &why)) << why;
  std::ifstream reader(file);
  ASSERT_TRUE(write_restore_token(file, "new-token", &why)) << why;
  std::string seen;
  std::getline(reader, seen);
  EXPECT_EQ(seen, "old-token");
  EXPECT_EQ(read_restore_token(file), "new-token");
}

TEST_F(TokenFolder, WhatIsNoTokenIsNeitherWrittenNorRead) {
  const fs::path file = folder_ / "screencast-restore-token";
  std::string why;
  for (const char* bad : {"", "two words", "line\nbreak"}) {
    EXPECT_FALSE(write_restore_token(file, bad, &why)) << bad;
    EXPECT_FALSE(fs::exists(file));
  }
  std::ofstream(file) << "\n";
  EXPECT_EQ(read_restore_token(file), "");
  std::ofstream(file) << "a b\n";
  EXPECT_EQ(read_restore_token(file), "");
  std::ofstream(file) << "token-with-crlf\r\n";
  EXPECT_EQ(read_restore_token(file), "token-with-crlf");
}

TEST_F(TokenFolder, AFailedWriteSaysWhyAndLeavesTheOldToken) {
  std::string why;
  // The folder's place is taken by a file.
  std::ofstream(folder_ / "tavix") << "not a folder";
  EXPECT_FALSE(write_restore_token(folder_ / "tavix" / "screencast-restore-token", "t", &why));
  EXPECT_NE(why.find("tavix"), std::string::npos) << why;
  EXPECT_FALSE(write_restore_token(fs::path(), "t", &why));
  EXPECT_FALSE(why.empty());
  // A folder we may not write into (root may write anywhere: not checked then).
  const fs::path file = folder_ / "locked" / "screencast-restore-token";
  ASSERT_TRUE(write_restore_token(file, "kept", &why)) << why;
  if (::geteuid() != 0) {
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(write_restore_token(file, "lost", &why));
    fs::permissions(file.parent_path(), fs::perms::owner_all);
  }
  EXPECT_EQ(read_restore_token(file), "kept");
}

}  // namespace
