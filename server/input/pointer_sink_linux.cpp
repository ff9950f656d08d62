// The Linux platform pointer: forwards to whichever backend
// pointer_sink_open_as chose; before a choice, and without one, events are
// dropped.
#include "pointer_sink_linux.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "pointer_sink.h"
#include "pointer_sink_uinput.h"
#include "pointer_sink_xtest.h"

namespace {

std::mutex g_choice_lock;
std::atomic<const PointerSink*> g_chosen{nullptr};
std::string g_chosen_text = "pointer injection is unavailable\n";  // guarded by g_choice_lock

void chosen_move(int dx, int dy) {
  if (const PointerSink* sink = g_chosen.load()) sink->move(dx, dy);
}
void chosen_move_to(int x, int y) {
  if (const PointerSink* sink = g_chosen.load()) sink->move_to(x, y);
}
void chosen_button(int button, bool down) {
  if (const PointerSink* sink = g_chosen.load()) sink->button(button, down);
}
void chosen_wheel(int dx, int dy) {
  if (const PointerSink* sink = g_chosen.load()) sink->wheel(dx, dy);
}

const PointerSink kChosenSink{chosen_move, chosen_move_to, chosen_button, chosen_wheel};

void close_all() {
  g_chosen.store(nullptr);
  uinput_pointer_close();
  xtest_pointer_close();
}

}  // namespace

bool pointer_sink_open_as(PointerSinkChoice choice, const char* uinput_path) {
  std::lock_guard<std::mutex> lock(g_choice_lock);
  close_all();
  std::string uinput_why;
  if (choice != PointerSinkChoice::xtest) {
    if (uinput_pointer_open(uinput_path, &uinput_why)) {
      g_chosen.store(&uinput_pointer_sink());
      g_chosen_text = std::string("pointer: uinput (\"") + UINPUT_MOUSE_NAME + "\" and \"" + UINPUT_POINTER_NAME +
                      "\" on " + uinput_path + ")\n";
      return true;
    }
    if (choice == PointerSinkChoice::uinput) {
      g_chosen_text = "pointer injection is unavailable: " + uinput_why + "\n";
      return false;
    }
  }
  if (xtest_pointer_open()) {
    g_chosen.store(&xtest_pointer_sink());
    const char* display = std::getenv("DISPLAY");
    g_chosen_text = std::string("pointer: XTest on display ") + (display ? display : "") + " (X clients only";
    g_chosen_text += uinput_why.empty() ? ")\n" : "; uinput: " + uinput_why + ")\n";
    return true;
  }
  g_chosen_text = "pointer injection is unavailable: no X display with the XTEST extension (DISPLAY)\n";
  // A node that exists but failed deserves its own line; a kernel without
  // uinput is the usual case and says nothing more.
  if (!uinput_why.empty() && access(uinput_path, F_OK) == 0)
    g_chosen_text += "pointer injection is unavailable: " + uinput_why + "\n";
  return false;
}

const PointerSink& platform_pointer_sink() { return kChosenSink; }

bool pointer_sink_open() { return pointer_sink_open_as(PointerSinkChoice::automatic); }

void pointer_sink_close() {
  std::lock_guard<std::mutex> lock(g_choice_lock);
  close_all();
}

const char* pointer_sink_chosen_text() {
  std::lock_guard<std::mutex> lock(g_choice_lock);
  return g_chosen_text.c_str();
}
