#include "pointer_messages.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <vector>

#include "log_printf.h"

namespace {

// Splits off the next word (separated by spaces), as Live's commands are read.
std::string_view next_word(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  size_t end = text.find(' ');
  if (end == std::string_view::npos) end = text.size();
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

// A decimal integer in [low, high]: an optional '-', digits and nothing else.
bool read_int(std::string_view word, int low, int high, int* value) {
  if (word.empty() || word.size() > 11) return false;
  long long v = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (error != std::errc() || end != word.data() + word.size() || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

bool read_pair(std::string_view& text, int low, int high, PointerCommand* command) {
  return read_int(next_word(text), low, high, &command->a) && read_int(next_word(text), low, high, &command->b);
}

std::atomic<const PointerSink*> g_sink{nullptr};

// The buttons pages hold, with the page that pressed each. The PC has one
// mouse, so pages share its buttons as players share the keyboard's keys: a
// button goes down with the first page that presses it; a page's own "up"
// lets it go (the desktop has one such button); a page that ends or falls
// silent lets go only of what no other page still holds, so one player
// leaving never ends another's drag. The sink is called under the same lock,
// so that no press slips in between a release and its record.
struct HeldButton {
  const PagePointer* page;
  int button;
};

std::mutex g_buttons_lock;
std::vector<HeldButton> g_buttons;  // under g_buttons_lock; a few entries at most

bool held_by_anyone_locked(int button) {
  return std::any_of(g_buttons.begin(), g_buttons.end(), [&](const HeldButton& h) { return h.button == button; });
}

bool held_by_locked(const PagePointer* page, int button) {
  return std::any_of(g_buttons.begin(), g_buttons.end(),
                     [&](const HeldButton& h) { return h.page == page && h.button == button; });
}

}  // namespace

void set_pointer_sink(const PointerSink* sink) { g_sink.store(sink); }

const PointerSink& current_pointer_sink() {
  const PointerSink* sink = g_sink.load();
  return sink ? *sink : platform_pointer_sink();
}

PointerCommand parse_pointer_command(std::string_view text) {
  PointerCommand command;
  if (next_word(text) != "pointer") return command;
  command.kind = PointerCommand::Kind::Invalid;
  const std::string_view verb = next_word(text);
  PointerCommand::Kind kind = PointerCommand::Kind::Invalid;
  if (verb == "move") {
    if (!read_pair(text, -POINTER_DELTA_LIMIT, POINTER_DELTA_LIMIT, &command)) return command;
    kind = PointerCommand::Kind::Move;
  } else if (verb == "at") {
    if (!read_pair(text, 0, POINTER_AT_MAX, &command)) return command;
    kind = PointerCommand::Kind::At;
  } else if (verb == "wheel") {
    if (!read_pair(text, -POINTER_DELTA_LIMIT, POINTER_DELTA_LIMIT, &command)) return command;
    kind = PointerCommand::Kind::Wheel;
  } else if (verb == "button") {
    if (!read_int(next_word(text), 1, POINTER_BUTTON_COUNT, &command.a)) return command;
    const std::string_view state = next_word(text);
    if (state == "down") command.down = true;
    else if (state != "up") return command;
    kind = PointerCommand::Kind::Button;
  } else {
    return command;
  }
  if (!next_word(text).empty()) return command;
  command.kind = kind;
  return command;
}

PagePointer::~PagePointer() { release_all(); }

bool PagePointer::on_text(std::string_view text, Clock::time_point now) {
  const PointerCommand command = parse_pointer_command(text);
  if (command.kind == PointerCommand::Kind::NotPointer) return false;
  last_heard_ = now;
  const PointerSink& sink = current_pointer_sink();
  switch (command.kind) {
    case PointerCommand::Kind::NotPointer:
      break;
    case PointerCommand::Kind::Invalid:
      // One line per page: a broken page would otherwise fill the log.
      if (!invalid_logged_) LogPrintf("网页客户端发来无效的指针消息, 已忽略\n");
      invalid_logged_ = true;
      break;
    case PointerCommand::Kind::Move:
      if (command.a != 0 || command.b != 0) sink.move(command.a, command.b);
      break;
    case PointerCommand::Kind::At:
      sink.move_to(command.a, command.b);
      break;
    case PointerCommand::Kind::Wheel:
      if (command.a != 0 || command.b != 0) sink.wheel(command.a, command.b);
      break;
    case PointerCommand::Kind::Button:
      if (command.down)
        press(command.a);
      else
        let_go(command.a);
      break;
  }
  return true;
}

// A button is pressed once: a second page's press of a button already down
// sends nothing.
void PagePointer::press(int button) {
  std::lock_guard<std::mutex> lock(g_buttons_lock);
  if (held_by_locked(this, button)) return;
  const bool down_already = held_by_anyone_locked(button);
  g_buttons.push_back(HeldButton{this, button});
  if (!down_already) current_pointer_sink().button(button, true);
}

// Only a button this page pressed is let go: an "up" of its own must never
// release the PC's real mouse.
void PagePointer::let_go(int button) {
  std::lock_guard<std::mutex> lock(g_buttons_lock);
  if (!held_by_locked(this, button)) return;
  g_buttons.erase(std::remove_if(g_buttons.begin(), g_buttons.end(), [&](const HeldButton& h) { return h.button == button; }),
                  g_buttons.end());
  current_pointer_sink().button(button, false);
}

bool PagePointer::holding() const {
  std::lock_guard<std::mutex> lock(g_buttons_lock);
  return std::any_of(g_buttons.begin(), g_buttons.end(), [&](const HeldButton& h) { return h.page == this; });
}

void PagePointer::release_all() {
  std::lock_guard<std::mutex> lock(g_buttons_lock);
  for (size_t i = 0; i < g_buttons.size();) {
    if (g_buttons[i].page != this) {
      ++i;
      continue;
    }
    const int button = g_buttons[i].button;
    g_buttons.erase(g_buttons.begin() + static_cast<std::ptrdiff_t>(i));
    if (!held_by_anyone_locked(button)) current_pointer_sink().button(button, false);
  }
}

bool PagePointer::release_if_silent(Clock::time_point now, std::chrono::milliseconds limit) {
  if (now - last_heard_ < limit || !holding()) return false;
  LogPrintf("网页客户端按住鼠标键后%d秒无消息, 已松开\n", static_cast<int>(limit.count() / 1000));
  release_all();
  return true;
}
