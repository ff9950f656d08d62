// The Linux platform sink: forwards to whichever backend key_sink_open_as
// chose; before a choice, and without one, events are dropped.
#include "key_sink_linux.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "key_sink.h"
#include "key_sink_uinput.h"
#include "key_sink_xtest.h"

namespace {

std::mutex g_choice_lock;
std::atomic<const KeySink*> g_chosen{nullptr};
std::string g_chosen_text;  // guarded by g_choice_lock; stable after the choice

const char kNoXTest[] = "keyboard injection is unavailable: no X display with the XTEST extension (DISPLAY)\n";

uint16_t chosen_scan_code(uint16_t vk) {
  const KeySink* sink = g_chosen.load();
  return sink ? sink->scan_code(vk) : 0;
}

void chosen_send(uint16_t vk, uint16_t scan, uint32_t flags) {
  if (const KeySink* sink = g_chosen.load()) sink->send(vk, scan, flags);
}

const KeySink kChosenSink{chosen_scan_code, chosen_send};

void close_all() {
  g_chosen.store(nullptr);
  uinput_keys_close();
  xtest_keys_close();
}

}  // namespace

bool key_sink_open_as(KeySinkChoice choice, const char* uinput_path) {
  std::lock_guard<std::mutex> lock(g_choice_lock);
  close_all();
  std::string uinput_why;
  if (choice != KeySinkChoice::xtest) {
    if (uinput_keys_open(uinput_path, &uinput_why)) {
      g_chosen.store(&uinput_key_sink());
      g_chosen_text = std::string("keyboard: uinput (\"") + UINPUT_KEYBOARD_NAME + "\" on " + uinput_path + ")\n";
      return true;
    }
    if (choice == KeySinkChoice::uinput) {
      g_chosen_text = "keyboard injection is unavailable: " + uinput_why + "\n";
      return false;
    }
  }
  if (xtest_keys_open()) {
    g_chosen.store(&xtest_key_sink());
    const char* display = std::getenv("DISPLAY");
    g_chosen_text = std::string("keyboard: XTest on display ") + (display ? display : "") + " (X clients only";
    g_chosen_text += uinput_why.empty() ? ")\n" : "; uinput: " + uinput_why + ")\n";
    return true;
  }
  g_chosen_text = kNoXTest;
  // A node that exists but failed deserves its own line; a kernel without
  // uinput is the usual case and says nothing more.
  if (!uinput_why.empty() && access(uinput_path, F_OK) == 0)
    g_chosen_text += "keyboard injection is unavailable: " + uinput_why + "\n";
  return false;
}

const char* key_sink_chosen_text() {
  std::lock_guard<std::mutex> lock(g_choice_lock);
  return g_chosen_text.c_str();
}

const KeySink& platform_key_sink() { return kChosenSink; }

bool key_sink_open() { return key_sink_open_as(KeySinkChoice::automatic); }

void key_sink_close() {
  std::lock_guard<std::mutex> lock(g_choice_lock);
  close_all();
}

const char* key_sink_unavailable_text() { return key_sink_chosen_text(); }
