#include "page_key.h"

#include <system_error>

#include "config_folder.h"
#include "private_file.h"
#include "web_token.h"

std::filesystem::path default_page_key_file() {
  const std::filesystem::path folder = config_folder();
  if (folder.empty()) return {};
  return folder / "page-key";
}

std::string parse_page_key(const std::string& text) {
  std::string key = text;
  if (!key.empty() && key.back() == '\n') key.pop_back();
  if (!key.empty() && key.back() == '\r') key.pop_back();
  if (key.size() != 32 || key.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
  return key;
}

std::string read_page_key(const std::filesystem::path& path) {
  std::string text;
  if (path.empty() || !read_text_file(path, &text) || text.size() > 64) return {};
  return parse_page_key(text);
}

namespace {

// A new key in a temporary file of this writer's own beside `path`, then put
// in place; empty when that failed (nothing is left behind).
std::string write_key(const std::filesystem::path& path, bool replace) {
  std::error_code ec;
  if (path.empty()) return {};
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::string key = make_web_token();
  if (key.empty()) return {};
  const std::filesystem::path temporary = unique_temporary_path(path);
  if (!write_private_file(temporary, key + "\n")) {
    std::filesystem::remove(temporary, ec);
    return {};
  }
  if (!publish_file(temporary, path, replace)) {
    std::filesystem::remove(temporary, ec);
    return {};
  }
  return key;
}

}  // namespace

std::string load_or_create_page_key(const std::filesystem::path& path, PageKeySource* source) {
  PageKeySource ignored;
  if (!source) source = &ignored;
  *source = PageKeySource::failed;
  if (path.empty()) return {};
  std::error_code ec;
  // Twice: another program may create the file between our look and our
  // write; then its key is the one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (std::filesystem::exists(path, ec)) {
      std::string key = read_page_key(path);
      if (!key.empty()) {
        make_file_private(path);
        *source = PageKeySource::read;
        return key;
      }
      key = write_key(path, true);
      if (!key.empty()) *source = PageKeySource::replaced_damaged;
      return key;
    }
    std::string key = write_key(path, false);
    if (!key.empty()) {
      *source = PageKeySource::created;
      return key;
    }
  }
  return {};
}

std::string make_new_page_key(const std::filesystem::path& path) { return write_key(path, true); }
