// The secure page's certificate: made for the addresses the page is offered
// on, kept from one start to the next, made again when they change or the
// file is damaged, and private to the user.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "config_folder.h"
#include "page_certificate.h"

namespace {

namespace fs = std::filesystem;

fs::path fresh_folder() {
  static std::atomic<int> counter{0};
  const fs::path dir = fs::temp_directory_path() / ("tavix-cert-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(++counter));
  fs::remove_all(dir);
  return dir;
}

std::string file_text(const fs::path& path) {
  std::string text;
  read_text_file(path, &text);
  return text;
}

const std::vector<std::string> kHere{"192.168.1.20", "127.0.0.1"};

TEST(PageCertificate, AMadeCertificateReadsBackOnlyForItsOwnAddresses) {
  const PageCertificate made = make_page_certificate(kHere);
  ASSERT_FALSE(made.fingerprint.empty());
  EXPECT_EQ(made.fingerprint.size(), 32u * 3 - 1);  // 32 bytes as "AB:" pairs
  const std::string file = made.keyPem + made.certificatePem;
  const PageCertificate other = make_page_certificate(kHere);
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> addresses;
    bool whole;
  } cases[] = {
      {"as made", file, kHere, true},
      {"addresses in another order", file, {"127.0.0.1", "192.168.1.20"}, true},
      {"the PC on another address", file, {"192.168.1.21", "127.0.0.1"}, false},
      {"one address fewer", file, {"127.0.0.1"}, false},
      {"one address more", file, {"192.168.1.20", "10.0.0.2", "127.0.0.1"}, false},
      {"another certificate's key", other.keyPem + made.certificatePem, kHere, false},
      {"the key alone", made.keyPem, kHere, false},
      {"the certificate alone", made.certificatePem, kHere, false},
      {"cut short", file.substr(0, file.size() / 2), kHere, false},
      {"empty", "", kHere, false},
      {"not PEM", std::string(2000, 'x'), kHere, false},
  };
  for (const Case& c : cases) {
    const PageCertificate read = parse_page_certificate(c.text, c.addresses);
    EXPECT_EQ(!read.fingerprint.empty(), c.whole) << c.what;
    if (c.whole) {
      EXPECT_EQ(read.fingerprint, made.fingerprint) << c.what;
    }
  }
  EXPECT_NE(other.fingerprint, made.fingerprint);  // a new key each time
}

TEST(PageCertificate, OnlyIPv4AddressesAreNamed) {
  EXPECT_FALSE(make_page_certificate({"127.0.0.1"}).fingerprint.empty());
  for (const char* bad : {"", "::1", "host.example", "300.1.1.1", "1.2.3", "1.2.3.4,DNS:evil.example"})
    EXPECT_TRUE(make_page_certificate({bad}).fingerprint.empty()) << bad;
}

TEST(PageCertificate, KeptFromOneStartToTheNextAndMadeAgainWhenTheAddressesChange) {
  const fs::path folder = fresh_folder();
  const fs::path file = folder / "tavix" / "page-cert.pem";
  PageCertificateSource source;

  const PageCertificate first = load_or_create_page_certificate(file, kHere, &source);
  EXPECT_EQ(source, PageCertificateSource::created);
  ASSERT_FALSE(first.fingerprint.empty());
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const PageCertificate again = load_or_create_page_certificate(file, kHere, &source);
  EXPECT_EQ(source, PageCertificateSource::read);
  EXPECT_EQ(again.fingerprint, first.fingerprint);

  // Opened by others by hand: it is made private again.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  load_or_create_page_certificate(file, kHere, &source);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::vector<std::string> moved{"192.168.1.77", "127.0.0.1"};
  const PageCertificate elsewhere = load_or_create_page_certificate(file, moved, &source);
  EXPECT_EQ(source, PageCertificateSource::replaced);
  EXPECT_NE(elsewhere.fingerprint, first.fingerprint);
  EXPECT_EQ(parse_page_certificate(file_text(file), moved).fingerprint, elsewhere.fingerprint);

  {
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("-----BEGIN PRIVATE KEY-----\ndamaged\n", f);
    std::fclose(f);
  }
  const PageCertificate mended = load_or_create_page_certificate(file, moved, &source);
  EXPECT_EQ(source, PageCertificateSource::replaced);
  EXPECT_FALSE(mended.fingerprint.empty());
  EXPECT_EQ(parse_page_certificate(file_text(file), moved).fingerprint, mended.fingerprint);
  // Nothing of the writer's is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  fs::remove_all(folder);
}

TEST(PageCertificate, AFolderThatCannotBeWrittenStillGivesACertificateForThisRun) {
  // A file where the folder should be: no user, root included, writes there.
  const fs::path blocker = fresh_folder();
  {
    FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  PageCertificateSource source;
  const PageCertificate made = load_or_create_page_certificate(blocker / "page-cert.pem", kHere, &source);
  EXPECT_EQ(source, PageCertificateSource::failed);
  EXPECT_FALSE(made.fingerprint.empty());
  fs::remove(blocker);
}

}  // namespace
