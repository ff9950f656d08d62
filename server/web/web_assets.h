// The page's files, built into the program: a phone may have no internet,
// and the program ships as one file.
#pragma once

#include <cstddef>
#include <string_view>

struct WebAsset {
  std::string_view name;         // the file's name, e.g. "app.js"
  std::string_view contentType;  // from its extension
  const unsigned char* data;
  size_t size;
};

// The file called `name`, or null.
const WebAsset* find_web_asset(std::string_view name);

// The policy's sources for the page's inline scripts (" 'sha256-…'" for
// each, empty without any): they run before any file of the page has come,
// so they alone can tell that one failed to come.
std::string_view page_inline_script_sources();
