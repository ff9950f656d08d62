// Where tavix-server looks for libvexlo.so: beside itself (a build tree,
// dist/linux), else in the installed library folder (the Debian package).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "library_loader_linux.h"

namespace fs = std::filesystem;

namespace {

class LibrarySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavix-loader-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "lib/tavix");
  }
  void TearDown() override { fs::remove_all(root_); }
  void put(const fs::path& file) { std::ofstream(root_ / file) << "library"; }
  std::string at(const char* part) const { return (root_ / part).string(); }

  fs::path root_;
};

TEST_F(LibrarySearch, Cases) {
  struct Case {
    const char* name;
    bool beside, installed;
    const char* install_dir;  // relative to the root; nullptr: none given
    const char* expected;
  };
  const Case cases[] = {
      {"beside the program wins", true, true, "lib/tavix", "bin/libvexlo.so"},
      {"beside only", true, false, "lib/tavix", "bin/libvexlo.so"},
      {"installed only", false, true, "lib/tavix", "lib/tavix/libvexlo.so"},
      {"neither: the place beside is named", false, false, "lib/tavix", "bin/libvexlo.so"},
      {"no install folder given", false, true, nullptr, "bin/libvexlo.so"},
  };
  for (const Case& c : cases) {
    fs::remove(root_ / "bin/libvexlo.so");
    fs::remove(root_ / "lib/tavix/libvexlo.so");
    if (c.beside) put("bin/libvexlo.so");
    if (c.installed) put("lib/tavix/libvexlo.so");
    const std::string install_dir = c.install_dir ? at(c.install_dir) : std::string();
    EXPECT_EQ(find_library_file(at("bin/tavix-server"), install_dir), at(c.expected)) << c.name;
  }
}

}  // namespace
