#include "page_news.h"

#include <new>
#include <string_view>

namespace {

bool is_rumble(std::string_view text) {
  return text.substr(0, 7) == "rumble ";
}

}  // namespace

bool queue_page_news(std::deque<std::string>& waiting, std::string text) {
  if (is_rumble(text)) {
    for (std::string& queued : waiting) {
      if (is_rumble(queued)) {
        queued = std::move(text);
        return true;
      }
    }
  }
  try {
    waiting.push_back(std::move(text));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
