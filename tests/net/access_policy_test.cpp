// The access policy's rules without sockets: address classes, the refusal
// log's once-a-minute limit, approval of phones and the trust file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "access_policy.h"
#include "address_class.h"
#include "config_folder.h"
#include "datagram_channel.h"
#include "net_test_support.h"
#include "trust_file.h"

namespace {

namespace fs = std::filesystem;
using nettest::recorder;

// Drives the address functions, the access policy, the datagram path and the trust file directly,
// with address strings in place of sockets. The policy tests share a clock moved by hand, a
// scripted answer to the approval question, a recorder of log lines and a temporary folder. The
// recorder and the atomics outlive a test, so a test that counts lines or dispatches resets them
// first, while no AccessPolicy is shared between tests. The usual path is to set mode, trust file
// and approver, name the phone, call approve_control or admits_datagram, and then look at what was
// asked, logged or written.
TEST(AddressClass, Table) {
  struct Case {
    const char* text;
    AddressClass kind;
  } cases[] = {
      {"127.0.0.1", AddressClass::loopback},
      {"127.255.255.254", AddressClass::loopback},
      {"10.0.0.1", AddressClass::private_net},
      {"10.255.255.255", AddressClass::private_net},
      {"172.16.0.1", AddressClass::private_net},
      {"172.31.255.255", AddressClass::private_net},
      {"172.15.255.255", AddressClass::other},
      {"172.32.0.0", AddressClass::other},
      {"192.168.1.20", AddressClass::private_net},
      {"192.169.0.1", AddressClass::other},
      {"169.254.3.4", AddressClass::link_local},
      {"169.253.0.1", AddressClass::other},
      {"100.64.0.1", AddressClass::shared_net},
      {"100.127.255.255", AddressClass::shared_net},
      {"100.63.255.255", AddressClass::other},
      {"100.128.0.0", AddressClass::other},
      {"198.51.100.7", AddressClass::other},
      {"203.0.113.9", AddressClass::other},
      {"8.8.8.8", AddressClass::other},
      {"0.0.0.0", AddressClass::other},
      {"255.255.255.255", AddressClass::other},
      {"::1", AddressClass::loopback},
      {"fc00::1", AddressClass::unique_local},
      {"fdab:1:2::3", AddressClass::unique_local},
      {"fe80::1%eth0", AddressClass::link_local},
      {"febf:ffff::1", AddressClass::link_local},
      {"fec0::1", AddressClass::other},
      {"2001:db8::1", AddressClass::other},
      {"::", AddressClass::other},
      {"::ffff:192.168.0.5", AddressClass::private_net},
      {"::ffff:203.0.113.9", AddressClass::other},
      {"1:2:3:4:5:6:7:8", AddressClass::other},
      {"", AddressClass::invalid},
      {"?", AddressClass::invalid},
      {"10.0.0", AddressClass::invalid},
      {"10.0.0.256", AddressClass::invalid},
      {"010.0.0.1", AddressClass::invalid},
      {"10.0.0.1 ", AddressClass::invalid},
      {"1:2:3:4:5:6:7:8:9", AddressClass::invalid},
      {"1::2::3", AddressClass::invalid},
      {"12345::1", AddressClass::invalid},
      {"fe80:", AddressClass::invalid},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_address(c.text), c.kind) << c.text;
  EXPECT_EQ(classify_address(nullptr), AddressClass::invalid);
  for (const Case& c : cases) {
    const bool local = c.kind != AddressClass::other && c.kind != AddressClass::invalid;
    EXPECT_EQ(is_local_network_address(c.text), local) << c.text;
  }
}

// Addresses are compared as addresses: case, compressed forms and IPv4 in
// IPv6 do not make another phone.
TEST(AddressClass, CanonicalFormsAndComparison) {
  // The canonical form is lower case without leading zeros, and "::" replaces the longest run of
  // zero groups. In 1:0:0:2:0:0:0:3 the second run wins with three groups against two; in
  // 2001:DB8:0:0:1:0:0:1 the runs are equal and the first wins. A single zero group is written
  // out, so 1:2:3:4:5:6:7:: ends in ":0".
  struct Spelling {
    const char* text;
    const char* canonical;  // "" when not an address
  } spellings[] = {
      {"192.168.1.8", "192.168.1.8"},
      {"::ffff:192.168.1.8", "192.168.1.8"},
      {"::FFFF:C0A8:108", "192.168.1.8"},
      {"0:0:0:0:0:ffff:192.168.1.8", "192.168.1.8"},
      {"fe80::1", "fe80::1"},
      {"FE80::1", "fe80::1"},
      {"fe80:0:0:0:0:0:0:1", "fe80::1"},
      {"FE80:0000:0000:0000:0000:0000:0000:0001", "fe80::1"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"2001:db8::", "2001:db8::"},
      {"", ""},
      {"phone", ""},
      {"192.168.1.08", ""},
      {"1::2::3", ""},
      {"::ffff:300.1.1.1", ""},
  };
  // IPv4-mapped forms come out as plain IPv4, also when written in hex: in ::FFFF:C0A8:108 the
  // group C0A8 is 192.168 and 0108 is 1.8.
  for (const Spelling& s : spellings) EXPECT_EQ(canonical_address(s.text), s.canonical) << s.text;
  EXPECT_EQ(canonical_address(nullptr), "");

  // Both sides must be addresses to be the same: "phone" does not even match itself, so two
  // unreadable texts can never pass for one phone. The zone counts as well, because one link-local
  // address may belong to different machines on eth0 and eth1.
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  } pairs[] = {
      {"FE80::1", "fe80::1", true},
      {"::ffff:192.168.1.8", "192.168.1.8", true},
      {"::FFFF:192.168.1.8", "::ffff:c0a8:0108", true},
      {"2001:db8::1", "2001:0DB8:0:0:0:0:0:1", true},
      {"192.168.1.8", "192.168.1.80", false},
      {"fe80::1", "fe80::2", false},
      {"fe80::1%eth0", "fe80::1%eth1", false},
      {"::1", "127.0.0.1", false},
      {"::192.168.1.8", "192.168.1.8", false},  // IPv4-compatible is not IPv4-mapped
      {"phone", "phone", false},
      {"", "", false},
  };
  // Each pair is tried in both orders, since the result must not depend on which side holds the
  // unusual spelling.
  for (const Pair& p : pairs) {
    EXPECT_EQ(same_address(p.a, p.b), p.same) << p.a << " / " << p.b;
    EXPECT_EQ(same_address(p.b, p.a), p.same) << p.b << " / " << p.a;
  }
}

TEST(AccessMode, NamesParseBack) {
  for (AccessMode mode : {AccessMode::lan, AccessMode::paired, AccessMode::any}) {
    AccessMode parsed = AccessMode::any;
    ASSERT_TRUE(parse_access_mode(access_mode_name(mode), &parsed));
    EXPECT_EQ(parsed, mode);
  }
  // A failed parse must leave the output alone, so a caller keeps the mode it had. The start value
  // is paired, not the default lan, so a silent reset to the default would show. Names match
  // exactly: upper case or a trailing space fails.
  AccessMode untouched = AccessMode::paired;
  for (const char* bad : {"", "LAN", "all", "lan ", static_cast<const char*>(nullptr)})
    EXPECT_FALSE(parse_access_mode(bad, &untouched)) << (bad ? bad : "(null)");
  EXPECT_EQ(untouched, AccessMode::paired);
  EXPECT_EQ(AccessPolicy{}.mode(), AccessMode::lan) << "lan is the default";
}

// Milliseconds, moved by hand so that a minute passes without sleeping. fake_clock takes no
// argument, so the value it returns has to live at namespace scope.
std::atomic<int64_t> g_clock{0};
int64_t fake_clock() { return g_clock.load(); }

TEST(AccessPolicyLog, EachRefusedAddressIsLoggedAtMostOnceAMinute) {
  recorder().clear();
  g_clock = 1000000;
  AccessPolicy policy;
  policy.set_clock(fake_clock);
  const AccessDoor doors[] = {AccessDoor::discovery, AccessDoor::control, AccessDoor::datagram, AccessDoor::web};
  // Four doors refuse the same address but leave one line: the limit is kept per address, not per
  // door.
  for (AccessDoor door : doors) EXPECT_FALSE(policy.admits(door, "198.51.100.7"));
  ASSERT_EQ(recorder().log().size(), 1u);
  EXPECT_NE(recorder().log()[0].find("198.51.100.7"), std::string::npos);
  EXPECT_FALSE(policy.admits(AccessDoor::control, "203.0.113.9"));
  EXPECT_EQ(recorder().log().size(), 2u) << "another address has its own line";
  // The first line was written at 1000000, so 1059999 is the last silent millisecond and 1060000
  // the first that logs again. The silent refusal in between must not restart the minute, or the
  // next check would still find two lines.
  g_clock += 59999;
  EXPECT_FALSE(policy.admits(AccessDoor::datagram, "198.51.100.7"));
  EXPECT_EQ(recorder().log().size(), 2u);
  g_clock += 1;
  EXPECT_FALSE(policy.admits(AccessDoor::datagram, "198.51.100.7"));
  EXPECT_EQ(recorder().log().size(), 3u) << "a minute later the address is logged again";

  // Admitted addresses write nothing; `any` admits everything.
  for (const char* local : {"127.0.0.1", "10.1.2.3", "192.168.0.9", "169.254.1.1", "100.100.1.1"})
    EXPECT_TRUE(policy.admits(AccessDoor::control, local)) << local;
  // The address refused above is admitted as soon as the mode changes; its earlier refusal has no
  // hold on it.
  policy.set_mode(AccessMode::any);
  EXPECT_TRUE(policy.admits(AccessDoor::control, "203.0.113.9"));
  EXPECT_EQ(recorder().log().size(), 3u);
}

TEST(AccessPolicyLog, AFloodOfAddressesKeepsTheTableBounded) {
  recorder().clear();
  g_clock = 5000000;
  AccessPolicy policy;
  policy.set_clock(fake_clock);
  char address[32];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(address, sizeof address, "203.0.%d.%d", 113 + i / 256, i % 256);
    EXPECT_FALSE(policy.admits(AccessDoor::datagram, address));
  }
  // Only the logging is capped. The loop above has shown that each address is refused, whether or
  // not it got a line.
  EXPECT_LE(recorder().log().size(), 1024u) << "a flood of new addresses cannot flood the log";
  g_clock += 60000;
  EXPECT_FALSE(policy.admits(AccessDoor::datagram, "198.51.100.200"));
  EXPECT_EQ(recorder().log().back().find("198.51.100.200") != std::string::npos, true)
      << "once the flood's lines are a minute old, new addresses are logged again";
}

// A temporary folder of the test's own.
struct TempDir {
  fs::path path;
  TempDir() {
    // The seed is the same for all tests of one run, so it is the clock's tick count that keeps
    // their folders apart.
    path = fs::temp_directory_path() /
           ("tavix-access-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error_code form reports a failed delete without throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Binary mode keeps "\n" and bytes such as \xff as given on Windows too. The stream closes on
// return, so the policy under test reads the complete text.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A scripted user: answers with `answer` and keeps what it was asked.
struct Asked {
  // Refusing is the default, so when a test leaves this alone, a phone that is served must owe it
  // to something other than the user's answer.
  ApprovalAnswer answer = ApprovalAnswer::refuse;
  int times = 0;
  // Copies, so they can be checked after the call whose pointers they came from has returned.
  std::string name, address;
  int timeoutMs = 0;
};
// The context pointer is the Asked given to set_approver, so that object must still exist whenever
// a question can come.
ApprovalAnswer scripted_user(void* context, const char* name, const char* address, int timeoutMs) {
  auto* asked = static_cast<Asked*>(context);
  ++asked->times;
  asked->name = name;
  asked->address = address;
  asked->timeoutMs = timeoutMs;
  return asked->answer;
}

TEST(AccessPolicyApproval, AllowRefuseRememberAndTheDefaultLimit) {
  TempDir dir;
  // The parent folder does not exist at first: remembering a phone has to create it as well as the
  // file.
  const fs::path file = dir.path / "sub" / "trusted-phones";
  struct Case {
    ApprovalAnswer answer;
    bool served;
    bool askedAgain;     // the same phone's next connection is asked about again
    bool rememberedAfterRestart;
  } cases[] = {
      // A refusal is remembered for a while: the next connection is closed unasked.
      {ApprovalAnswer::refuse, false, false, false},
      {ApprovalAnswer::allow, true, false, false},
      {ApprovalAnswer::always, true, false, true},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Each case starts without a trust file, or a phone remembered by an earlier case would be
    // served unasked.
    fs::remove_all(dir.path / "sub", ec);
    recorder().clear();
    AccessPolicy policy;
    policy.set_mode(AccessMode::paired);
    policy.set_trust_file(file);
    Asked asked;
    asked.answer = c.answer;
    policy.set_approver(scripted_user, &asked);
    // approve_control is given only an address, so the name must be noted first for the question
    // to show it.
    policy.note_phone_name("192.168.1.30", "Mi 9");
    EXPECT_EQ(policy.approve_control("192.168.1.30"), c.served);
    EXPECT_EQ(asked.times, 1);
    EXPECT_EQ(asked.name, "Mi 9");
    EXPECT_EQ(asked.address, "192.168.1.30");
    EXPECT_EQ(asked.timeoutMs, 60000) << "an unanswered question is refused after 60 s";
    EXPECT_EQ(recorder().log().size(), 1u) << "one line tells the outcome";
    EXPECT_EQ(policy.admits_datagram("192.168.1.30"), c.served) << "datagrams count from approved phones";

    // From here the user would say no, so a phone served again owes it to the remembered approval
    // and not to a second yes. In all three cases the count of questions stays at 1.
    asked.answer = ApprovalAnswer::refuse;
    EXPECT_EQ(policy.approve_control("192.168.1.30"), c.served);
    EXPECT_EQ(asked.times, c.askedAgain ? 2 : 1);

    // A second policy on the same file stands for a restarted server: an approval held only in
    // memory is gone, and what "always" wrote is still there. Since `later` refuses by default,
    // being served here can only come from the file.
    AccessPolicy restarted;
    restarted.set_mode(AccessMode::paired);
    restarted.set_trust_file(file);
    Asked later;
    restarted.set_approver(scripted_user, &later);
    restarted.set_refusal_memory_ms(0);  // every connection here is a question
    restarted.note_phone_name("192.168.1.30", "Mi 9");
    EXPECT_EQ(restarted.approve_control("192.168.1.30"), c.rememberedAfterRestart);
    EXPECT_EQ(later.times, c.rememberedAfterRestart ? 0 : 1);
    EXPECT_EQ(fs::exists(file), c.rememberedAfterRestart);
    // With the error_code form a missing folder gives an empty range instead of an exception; for
    // refuse and allow the folder was never created and the loop does not run.
    for (const auto& entry : fs::directory_iterator(file.parent_path(), ec))
      EXPECT_TRUE(entry.path() == file || entry.path() == (fs::path(file) += ".lock"))
          << entry.path() << ": the temporary file is renamed into place";

    // The identity is address and name: the same address under another name is asked about.
    restarted.note_phone_name("192.168.1.30", "Someone else");
    // Taken fresh because the count so far depends on the case: 0 when the file vouched for the
    // phone, 1 when the user was asked.
    const int before = later.times;
    EXPECT_FALSE(restarted.approve_control("192.168.1.30"));
    EXPECT_EQ(later.times, before + 1);
  }
}

TEST(AccessPolicyApproval, TheLimitIsInjectableAndOtherPoliciesAskNobody) {
  AccessPolicy policy;
  Asked asked;
  policy.set_approver(scripted_user, &asked);
  // Nothing waits 250 ms here: the scripted user answers at once, and only the limit handed to it
  // is checked.
  policy.set_approval_timeout_ms(250);
  for (AccessMode mode : {AccessMode::lan, AccessMode::any}) {
    policy.set_mode(mode);
    EXPECT_TRUE(policy.approve_control("10.0.0.8"));
    EXPECT_TRUE(policy.admits_datagram("10.0.0.8"));
  }
  EXPECT_EQ(asked.times, 0);
  // Having been served under lan and any is not an approval: the same phone is a stranger once the
  // mode is paired, so it is asked about and refused.
  policy.set_mode(AccessMode::paired);
  EXPECT_FALSE(policy.approve_control("10.0.0.8"));
  EXPECT_EQ(asked.timeoutMs, 250);
}

TEST(AccessPolicyApproval, WithoutAnApproverAnUnknownPhoneIsRefused) {
  recorder().clear();
  AccessPolicy policy;
  policy.set_mode(AccessMode::paired);
  // With nobody to ask, the policy falls back to refusal, not to service, and still logs the
  // outcome.
  EXPECT_FALSE(policy.approve_control("10.0.0.8"));
  EXPECT_EQ(recorder().log().size(), 1u);
}

TEST(AccessPolicyDatagrams, PairedTakesThemFromApprovedPhonesAndTheHolderOnly) {
  AccessPolicy policy;
  policy.set_mode(AccessMode::paired);
  EXPECT_FALSE(policy.admits_datagram("192.168.1.40"));
  // The holder's datagrams pass although nobody approved it in this policy; an empty string clears
  // the holder, and the right ends with it.
  policy.set_holder("192.168.1.40");
  EXPECT_TRUE(policy.admits_datagram("192.168.1.40")) << "the phone holding the connection";
  EXPECT_FALSE(policy.admits_datagram("192.168.1.41"));
  policy.set_holder("");
  EXPECT_FALSE(policy.admits_datagram("192.168.1.40")) << "no longer once its connection ended";
  EXPECT_FALSE(policy.admits_datagram("203.0.113.9"));
}

// A refused datagram reaches no handler; the same datagram from an admitted
// address does.
int32_t count_body(uint8_t*);
// The dispatcher receives only the message body and no context, so the count has to be a global.
std::atomic<int> g_dispatched{0};
int32_t count_body(uint8_t*) {
  ++g_dispatched;
  return 0;
}

TEST(AccessPolicyDatagrams, ARefusedDatagramReachesNoHandler) {
  struct Case {
    AccessMode mode;
    const char* sender;
    const char* holder;
    bool dispatched;
  } cases[] = {
      {AccessMode::lan, "198.51.100.7", "", false},
      {AccessMode::lan, "127.0.0.1", "", true},
      {AccessMode::lan, "192.168.3.3", "", true},
      {AccessMode::any, "198.51.100.7", "", true},
      {AccessMode::paired, "192.168.3.3", "", false},
      {AccessMode::paired, "192.168.3.3", "192.168.3.4", false},
      {AccessMode::paired, "192.168.3.3", "192.168.3.3", true},
      {AccessMode::paired, "198.51.100.7", "198.51.100.7", false},
  };
  for (const Case& c : cases) {
    // A new context for each row, so that nothing kept from one datagram can affect the next,
    // which carries the same number.
    ServiceContext context;
    context.dispatcher = count_body;
    context.access.set_mode(c.mode);
    context.access.set_holder(c.holder);
    auto datagram = nettest::frame({0x00, 0x03, 0x00, 0x41, 0, 0, 0, 1}, 1);
    uint8_t body[MAX_BODY_LENGTH];
    g_dispatched = 0;
    datagram_process(&context, datagram.data(), int(datagram.size()), body, c.sender, 4000);
    EXPECT_EQ(g_dispatched.load(), c.dispatched ? 1 : 0) << access_mode_name(c.mode) << " " << c.sender;
  }
}

TEST(TrustFile, TextRoundTripsAndDamagedLinesAreSkipped) {
  // These entries are hard to write as text: a space, control and non-ASCII bytes, and a literal
  // "%", which is itself the escape character. The two entries without a name differ only in
  // anyName and must come back different.
  std::vector<TrustedPhone> phones = {
      {"192.168.1.2", "Mi 9", false},
      {"10.0.0.3", "", false},
      {"10.0.0.4", "", true},
      {"fe80::1", "100% \x01\xd6\xd0", false},
  };
  auto back = parse_trusted_phones(format_trusted_phones(phones));
  ASSERT_EQ(back.size(), phones.size());
  for (size_t i = 0; i < phones.size(); ++i) {
    EXPECT_EQ(back[i].address, phones[i].address);
    EXPECT_EQ(back[i].name, phones[i].name);
    EXPECT_EQ(back[i].anyName, phones[i].anyName);
  }
  int damaged = 0, first = 0;
  auto kept = parse_trusted_phones(
      "# comment\r\n192.168.1.2 Mi%209\r\nnot-an-address x\n\x01\xff\xfe garbage\n10.0.0.9 bad%zz\n"
      "10.0.0.9 tab\there\n\n10.0.0.10\n",
      &damaged, &first);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "Mi 9");
  // A line with an address alone trusts that address under any name.
  EXPECT_TRUE(kept[1].anyName);
  EXPECT_EQ(damaged, 4);
  EXPECT_EQ(first, 3);
  EXPECT_TRUE(trusts_phone(kept, "10.0.0.10", "whatever"));
  // When the line has a name, the name must match too: the right address with "Mi 8" is not the
  // trusted "Mi 9".
  EXPECT_FALSE(trusts_phone(kept, "192.168.1.2", "Mi 8"));
}

TEST(TrustFile, MissingDamagedAndWrittenWhileRunning) {
  TempDir dir;
  const fs::path file = dir.path / "trusted-phones";
  recorder().clear();
  AccessPolicy policy;
  policy.set_mode(AccessMode::paired);
  policy.set_trust_file(file);
  Asked asked;
  policy.set_approver(scripted_user, &asked);
  policy.set_refusal_memory_ms(0);  // a refused phone is asked about at each connection
  policy.note_phone_name("192.168.5.5", "P");

  // Missing: nobody is remembered, nothing breaks.
  EXPECT_FALSE(policy.approve_control("192.168.5.5"));
  EXPECT_EQ(asked.times, 1);

  // Damaged: its good lines count, the rest is reported once.
  write_file(file, "\xff\xfe\x01garbage\n192.168.5.6 Q\n");
  recorder().clear();
  EXPECT_FALSE(policy.approve_control("192.168.5.5"));
  EXPECT_EQ(asked.times, 2);
  size_t reports = 0;
  // Counts only lines that name the file, because the refusal writes its own line to the same log.
  for (auto& line : recorder().log()) reports += line.find("trusted-phones") != std::string::npos;
  EXPECT_EQ(reports, 1u);
  policy.note_phone_name("192.168.5.6", "Q");
  // The good line stands after the damaged one, so reading must go on past the damage. The
  // unchanged question count shows that the file decided.
  EXPECT_TRUE(policy.approve_control("192.168.5.6"));
  EXPECT_EQ(asked.times, 2);

  // Written while the program runs (tavix-server --trust from another shell).
  ASSERT_TRUE(add_trusted_phone(file, TrustedPhone{"192.168.5.5", "", true}));
  // The policy object is the one from before the write, so it has to look at the file again when a
  // phone connects. The scripted user would refuse.
  EXPECT_TRUE(policy.approve_control("192.168.5.5"));
  EXPECT_EQ(asked.times, 2) << "the phone added to the file was not asked about";
  std::string text;
  ASSERT_TRUE(read_text_file(file, &text));
  EXPECT_NE(text.find("192.168.5.6 Q\n"), std::string::npos) << "adding keeps the entries there were";

  // Datagrams see the change too, within a second.
  EXPECT_TRUE(nettest::wait_until([&] { return policy.admits_datagram("192.168.5.5"); }, 3000));
  fs::remove(file);
  EXPECT_TRUE(nettest::wait_until([&] { return !policy.admits_datagram("192.168.5.6"); }, 3000))
      << "a phone removed from the file no longer counts";
}

// The file's spelling of an address and the socket layer's need not agree.
TEST(TrustFile, AddressesMatchWhateverTheirSpelling) {
  TempDir dir;
  const fs::path file = dir.path / "trusted-phones";
  write_file(file, "FE80::1\n::ffff:192.168.1.8 Mi%209\nFD00:0:0:0:0:0:0:7\n");
  AccessPolicy policy;
  policy.set_mode(AccessMode::paired);
  policy.set_trust_file(file);
  Asked asked;
  policy.set_approver(scripted_user, &asked);
  // Only this address needs a name, because its line in the file carries one; the other two lines
  // have none and match any name.
  policy.note_phone_name("192.168.1.8", "Mi 9");
  struct Case {
    const char* address;
    bool trusted;
  } cases[] = {
      {"fe80::1", true},
      {"fe80:0::1", true},
      {"192.168.1.8", true},
      {"fd00::7", true},
      {"fe80::2", false},
      {"192.168.1.9", false},
  };
  for (const Case& c : cases) {
    // check_control gives a verdict without calling the approver, so asked.times is still 0 after
    // the unknown addresses. drop_question then clears any question left open, so that each row
    // starts without one.
    EXPECT_EQ(policy.check_control(c.address) == ControlVerdict::serve, c.trusted) << c.address;
    policy.drop_question();
    EXPECT_EQ(policy.admits_datagram(c.address), c.trusted) << c.address;
  }
  EXPECT_EQ(asked.times, 0);

  // Adding a phone the file holds in another spelling leaves the file as it is.
  std::string before, after;
  ASSERT_TRUE(read_text_file(file, &before));
  // Success means that the file covers the phone, not that something was written. Comparing the
  // whole text shows that the existing "FE80::1" is not even rewritten in canonical form.
  ASSERT_TRUE(add_trusted_phone(file, TrustedPhone{"fe80:0:0:0::1", "", true}));
  ASSERT_TRUE(add_trusted_phone(file, TrustedPhone{"::FFFF:192.168.1.8", "Mi 9", false}));
  ASSERT_TRUE(read_text_file(file, &after));
  EXPECT_EQ(after, before);
  // A new one is written in the one spelling; what cannot be an address is refused.
  ASSERT_TRUE(add_trusted_phone(file, TrustedPhone{"::FFFF:10.0.0.7", "", true}));
  ASSERT_TRUE(read_text_file(file, &after));
  // The mapped prefix is gone, and with anyName set no name follows the address.
  EXPECT_EQ(after, before + "10.0.0.7\n");
  EXPECT_FALSE(add_trusted_phone(file, TrustedPhone{"10.0.0.256", "", true}));
  EXPECT_FALSE(add_trusted_phone(file, TrustedPhone{"phone.local", "", true}));
}

// The server's "always" and tavix-server --trust may write at the same time:
// read, add and write happen under the file's lock, so nothing is lost. (Two
// processes: tests/access.)
TEST(TrustFile, ConcurrentWritersLoseNothing) {
  TempDir dir;
  // The folder is missing when both threads start, so either of them may have to create it while
  // the other is trying the same.
  const fs::path file = dir.path / "sub" / "trusted-phones";
  std::atomic<int> failed{0};
  auto writer = [&](int first) {
    for (int i = 0; i < 200; ++i) {
      const std::string address = "10." + std::to_string(first) + "." + std::to_string(i / 100) + "." +
                                  std::to_string(i % 100 + 1);
      if (!add_trusted_phone(file, TrustedPhone{address, "phone " + std::to_string(i), false})) ++failed;
    }
  };
  std::thread a(writer, 1), b(writer, 2);
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0);
  std::string text;
  ASSERT_TRUE(read_text_file(file, &text));
  // Two writers with 200 entries each. If both read the same old text, the later write would erase
  // the other's entry and the total would fall below 400.
  EXPECT_EQ(parse_trusted_phones(text).size(), 400u);
  std::error_code ec;
  // Only the file and its lock may remain; a temporary file left behind by a writer fails here.
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec))
    EXPECT_TRUE(entry.path() == file || entry.path() == (fs::path(file) += ".lock")) << entry.path();
}

// What the user wrote stays: comments and lines this version cannot read.
// A file that cannot be written says so.
TEST(TrustFile, AddingKeepsTheFileAndAFailedWriteSaysSo) {
  TempDir dir;
  const fs::path file = dir.path / "trusted-phones";
  // The last line has no newline. Adding must supply one first, or the new address would be glued
  // to "1 2 3" and lost in a line nobody can parse.
  write_file(file, "# my phones\n192.168.1.2 Mi%209\nsomething newer 1 2 3");
  ASSERT_TRUE(add_trusted_phone(file, TrustedPhone{"192.168.1.3", "", true}));
  std::string text;
  ASSERT_TRUE(read_text_file(file, &text));
  EXPECT_EQ(text, "# my phones\n192.168.1.2 Mi%209\nsomething newer 1 2 3\n192.168.1.3\n");

  // A folder where the file should be: nothing can replace it.
  const fs::path blocked = dir.path / "blocked";
  // The folder inside makes `blocked` non-empty, so neither renaming a file over it nor a plain
  // remove can get it out of the way.
  fs::create_directories(blocked / "x");
  EXPECT_FALSE(add_trusted_phone(blocked, TrustedPhone{"192.168.1.3", "", true}));

  // The server's "always" then says that the phone was allowed but not remembered.
  recorder().clear();
  AccessPolicy policy;
  policy.set_mode(AccessMode::paired);
  policy.set_trust_file(blocked);
  Asked asked;
  asked.answer = ApprovalAnswer::always;
  policy.set_approver(scripted_user, &asked);
  // The user's yes holds for this connection even though it could not be saved. The write error is
  // part of the single outcome line, not a second line.
  EXPECT_TRUE(policy.approve_control("192.168.1.4"));
  ASSERT_EQ(recorder().log().size(), 1u);
  EXPECT_NE(recorder().log()[0].find("无法写入信任文件"), std::string::npos) << recorder().log()[0];
}

TEST(TrustFile, DefaultPlaceFollowsXdgConfigHome) {
#ifndef _WIN32
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards saved_config is
  // only tested for null, which tells a variable that was unset from one that was empty.
  const std::string keep = saved_config ? saved_config : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(default_trust_file(), fs::path("/tmp/cfg/tavix/trusted-phones"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", ::getenv("HOME") ? ::getenv("HOME") : "/root", 1);
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require, and the path falls back to
  // .config under HOME. HOME is given a value above if it had none, because building a path from
  // null is undefined.
  EXPECT_EQ(default_trust_file(), fs::path(::getenv("HOME")) / ".config" / "tavix" / "trusted-phones");
  // The environment belongs to the whole process, so the old value is put back for the tests that
  // run later.
  if (saved_config) ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
#else
  EXPECT_EQ(default_trust_file().filename(), fs::path(L"trusted-phones.txt"));
#endif
}

}  // namespace
