#include "trust_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "address_class.h"
#include "config_folder.h"
#include "private_file.h"

namespace {

bool needs_escape(unsigned char c) { return c < 0x21 || c == 0x7F || c == '%'; }

std::string escape_name(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (needs_escape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool unescape_name(const std::string& text, std::string* name) {
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (high < 0 || low < 0) return false;
      *name += char(high * 16 + low);
      i += 2;
    } else if (needs_escape(c)) {
      return false;
    } else {
      *name += char(c);
    }
  }
  return true;
}

}  // namespace

std::vector<TrustedPhone> parse_trusted_phones(const std::string& text, int* damaged, int* firstDamaged) {
  std::vector<TrustedPhone> phones;
  int bad = 0;
  int first = 0;
  int number = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    TrustedPhone phone;
    size_t space = line.find(' ');
    phone.address = line.substr(0, space);
    bool ok = classify_address(phone.address.c_str()) != AddressClass::invalid;
    if (ok && space == std::string::npos) {
      phone.anyName = true;
    } else if (ok) {
      ok = unescape_name(line.substr(space + 1), &phone.name);
    }
    if (!ok) {
      if (bad++ == 0) first = number;
      continue;
    }
    phones.push_back(phone);
  }
  if (damaged) *damaged = bad;
  if (firstDamaged) *firstDamaged = first;
  return phones;
}

namespace {

const char kHeader[] =
    "# Phones allowed to control this PC (access policy \"paired\").\n"
    "# One a line: ADDRESS NAME, or ADDRESS alone for any name.\n";

std::string phone_line(const TrustedPhone& phone) {
  std::string line = phone.address;
  // An empty name (a phone that never sent one) leaves the space alone.
  if (!phone.anyName) line += " " + escape_name(phone.name);
  return line + '\n';
}

}  // namespace

std::string format_trusted_phones(const std::vector<TrustedPhone>& phones) {
  std::string text = kHeader;
  for (const auto& phone : phones) text += phone_line(phone);
  return text;
}

bool trusts_phone(const std::vector<TrustedPhone>& phones, const std::string& address,
                  const std::string& name) {
  for (const auto& phone : phones)
    if (same_address(phone.address, address) && (phone.anyName || phone.name == name)) return true;
  return false;
}

namespace {

// Writes `text` to `path` through a temporary file of this writer's own
// beside it and a rename, so a reader sees the old file or the new one.
bool replace_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  const std::filesystem::path temporary = unique_temporary_path(path);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

bool make_folder(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  return !ec;
}

}  // namespace

bool save_trusted_phones(const std::filesystem::path& path, const std::vector<TrustedPhone>& phones) {
  if (!make_folder(path)) return false;
  TrustFileLock lock(path);
  return lock.held() && replace_file(path, format_trusted_phones(phones));
}

bool add_trusted_phone(const std::filesystem::path& path, const TrustedPhone& phone) {
  const std::string address = canonical_address(phone.address.c_str());
  if (address.empty()) return false;
  if (!make_folder(path)) return false;
  // Read, add and write under the lock: another writer (the server's
  // "always", tavix-server --trust) waits, so neither loses the other's phone.
  TrustFileLock lock(path);
  if (!lock.held()) return false;
  std::string text;
  std::error_code ec;
  if (!read_text_file(path, &text) && std::filesystem::exists(path, ec)) return false;  // unreadable: keep it whole
  if (ec) return false;
  for (const auto& known : parse_trusted_phones(text))
    if (same_address(known.address, address) && (known.anyName || (!phone.anyName && known.name == phone.name)))
      return true;
  // The new line goes after what is there, so comments and lines this
  // version cannot read stay as the user left them.
  if (text.empty()) text = kHeader;
  else if (text.back() != '\n') text += '\n';
  TrustedPhone added = phone;
  added.address = address;
  return replace_file(path, text + phone_line(added));
}
