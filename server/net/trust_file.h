// The remembered phones: a small text file, one phone a line, "ADDRESS NAME"
// (the name as the phone gives it in discovery; bytes below 0x21, 0x7F and
// '%' written as %XX) or "ADDRESS" alone for any name. Lines starting with
// '#' are comments. Written whole to a temporary file that then replaces it,
// so a reader never sees half of it; writers (the server, tavix-server
// --trust) take turns through a lock file beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TrustedPhone {
  std::string address;
  std::string name;
  bool anyName = false;  // added by address alone (tavix-server --trust ADDR)
};

// Parses the file's text; lines that make no sense are skipped and counted
// in `damaged` (with the first such line's number in `firstDamaged`).
std::vector<TrustedPhone> parse_trusted_phones(const std::string& text, int* damaged = nullptr,
                                               int* firstDamaged = nullptr);
std::string format_trusted_phones(const std::vector<TrustedPhone>& phones);

// Whether the list holds the phone (its address, compared as an address,
// and its name unless the entry takes any name).
bool trusts_phone(const std::vector<TrustedPhone>& phones, const std::string& address,
                  const std::string& name);

// Writes the list to `path` through a temporary file beside it and a rename,
// under the file's lock; creates the folder. False when it could not be written.
bool save_trusted_phones(const std::filesystem::path& path, const std::vector<TrustedPhone>& phones);

// Adds one phone to the file at `path` (kept as it is when it holds the
// phone already), its address in canonical_address form, after the lines
// there are. Read, add and write happen under the file's lock, so
// concurrent writers lose nothing. False when the file could not be read or
// written, or the address is none.
bool add_trusted_phone(const std::filesystem::path& path, const TrustedPhone& phone);


// The lock of the trust file at `path` (a lock file beside it, since the file
// itself is replaced at every write), held from construction until
// destruction; waits while another writer, in this process or another, holds it.
class TrustFileLock {
 public:
  explicit TrustFileLock(const std::filesystem::path& path);
  ~TrustFileLock();
  TrustFileLock(const TrustFileLock&) = delete;
  TrustFileLock& operator=(const TrustFileLock&) = delete;
  // False when the lock file could not be opened or locked.
  bool held() const { return held_; }

 private:
  intptr_t handle_ = -1;
  bool held_ = false;
};


// The trust file's place in the config folder: trusted-phones.txt on
// Windows, trusted-phones elsewhere. Empty when the platform names no
// config folder.
std::filesystem::path default_trust_file();
