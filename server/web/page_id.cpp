#include "page_id.h"

#include <algorithm>

#include "web_token.h"

namespace {

bool id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string page_id_of(std::string_view target) {
  // Taken as it stands: none of its characters needs percent-encoding, so an
  // encoded one is no id of the page's making.
  const std::string_view id = query_value(target, "id");
  if (id.size() < PAGE_ID_MIN_LENGTH || id.size() > PAGE_ID_MAX_LENGTH) return {};
  if (!std::all_of(id.begin(), id.end(), id_character)) return {};
  return std::string(id);
}
