// Two processes writing the trust file at once (the server's "always" and
// tavix-server --trust from another shell): each adds 200 phones, and all
// 400 are in the file afterwards.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config_folder.h"
#include "trust_file.h"

namespace {

namespace fs = std::filesystem;

// Forks two writers that add separate sets of addresses to one trust file, waits for both, then
// checks the count and looks up each address. The path is fixed before the fork, so both children
// share it. The test creates no folder itself, which leaves that to the adds as well.
TEST(TrustFileWriters, TwoProcessesEachAdding200PhonesLoseNone) {
  const fs::path dir = fs::temp_directory_path() / ("tavix-writers-" + std::to_string(::getpid()));
  const fs::path file = dir / "tavix" / "trusted-phones";
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      int failed = 0;
      for (int i = 0; i < 200; ++i) {
        // The ranges never overlap: writer 0 fills 192.168.0 and 192.168.1, writer 1 fills
        // 192.168.2 and 192.168.3. For w = 1 and i = 150 the address is 192.168.3.51.
        const std::string address =
            "192.168." + std::to_string(w * 2 + i / 100) + "." + std::to_string(i % 100 + 1);
        failed += !add_trusted_phone(file, TrustedPhone{address, "", true});
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  for (pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write reported failure";
  }
  std::string text;
  ASSERT_TRUE(read_text_file(file, &text));
  const auto phones = parse_trusted_phones(text);
  EXPECT_EQ(phones.size(), 400u);
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < 200; ++i) {
      const std::string address = "192.168." + std::to_string(w * 2 + i / 100) + "." + std::to_string(i % 100 + 1);
      // The entries were stored with an empty name, so the lookup has to succeed by address
      // whatever name is given.
      EXPECT_TRUE(trusts_phone(phones, address, "any")) << address << " was lost";
    }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
