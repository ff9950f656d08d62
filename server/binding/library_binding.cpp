#include "library_binding.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include "library_binding_testing.h"
#include "library_loader.h"

namespace {

// Stands for the module of entries bound by a test: never passed to the loader.
char g_test_module_marker;

struct BindingState {
  std::mutex lock;
  std::condition_variable readers_gone;
  LibraryBinding binding{};
  int readers = 0;         // BindingCalls holding the entries
  bool unbinding = false;  // new BindingCalls get empty entries
  std::string file_override;
};

BindingState& state() {
  // Never destroyed: network threads may still call in while the process exits.
  static BindingState* s = new BindingState;
  return *s;
}

template <typename Fn>
Fn lookup(void* module, const char* name) {
  return reinterpret_cast<Fn>(library_symbol(module, name));
}

}  // namespace

int bind_library() {
  BindingState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.binding.module) return 1;  // bound once per process; keep the first
  const std::string file = s.file_override.empty() ? default_library_file() : s.file_override;
  void* module = library_load(file);
  if (!module) return -1;
  s.binding.module = module;
  s.binding.start = lookup<VexonStartFn>(module, "Vexon_Start");
  s.binding.exit = lookup<VexonExitFn>(module, "Vexon_Exit");
  s.binding.post_btn = lookup<VexonPostBtnFn>(module, "Vexon_PostBtnMSG");
  s.binding.post_multi = lookup<VexonPostMultiFn>(module, "Vexon_PostMulitBtnMSG");
  s.binding.set_pad_kind = lookup<VexonSetPadKindFn>(module, "Vexon_SetPadKind");
  s.binding.pad_kind = lookup<VexonPadKindFn>(module, "Vexon_PadKind");
  s.binding.open_pad = lookup<VexonOpenPadFn>(module, "Vexon_OpenPad");
  s.binding.close_pad = lookup<VexonClosePadFn>(module, "Vexon_ClosePad");
  s.binding.post_pad = lookup<VexonPostPadFn>(module, "Vexon_PostPadMSG");
  s.binding.set_rumble = lookup<VexonSetRumbleFn>(module, "Vexon_SetRumbleCallback");
  return 1;
}

void unbind_library() {
  BindingState& s = state();
  void* module = nullptr;
  {
    std::unique_lock<std::mutex> guard(s.lock);
    if (!s.binding.module || s.unbinding) return;
    s.unbinding = true;  // from here on new calls see empty entries
    s.readers_gone.wait(guard, [&s] { return s.readers == 0; });
    module = s.binding.module;
    s.binding = LibraryBinding{};
    s.unbinding = false;
  }
  if (module != &g_test_module_marker) library_unload(module);
}

void exit_and_unbind_library() {
  BindingState& s = state();
  VexonExitFn exit = nullptr;
  {
    std::unique_lock<std::mutex> guard(s.lock);
    if (!s.binding.module || s.unbinding) return;
    s.unbinding = true;
    s.readers_gone.wait(guard, [&s] { return s.readers == 0; });
    exit = s.binding.exit;
  }
  if (exit) exit();  // no BindingCall can exist while unbinding is set
  void* module = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    module = s.binding.module;
    s.binding = LibraryBinding{};
    s.unbinding = false;
  }
  if (module != &g_test_module_marker) library_unload(module);
}

BindingCall::BindingCall() {
  BindingState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.binding.module || s.unbinding) return;
  entries_ = s.binding;
  held_ = true;
  ++s.readers;
}

BindingCall::~BindingCall() {
  if (!held_) return;
  BindingState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (--s.readers == 0) s.readers_gone.notify_all();
}

void set_library_file_for_testing(const char* path) {
  BindingState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.file_override = path ? path : "";
}

void bind_library_for_testing(VexonStartFn start, VexonExitFn exit, VexonPostBtnFn post_btn,
                              VexonPostMultiFn post_multi) {
  BindingState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.binding = LibraryBinding{};
  s.binding.module = &g_test_module_marker;
  s.binding.start = start;
  s.binding.exit = exit;
  s.binding.post_btn = post_btn;
  s.binding.post_multi = post_multi;
}

void bind_pad_additions_for_testing(const LibraryBinding& additions) {
  BindingState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.binding.set_pad_kind = additions.set_pad_kind;
  s.binding.pad_kind = additions.pad_kind;
  s.binding.open_pad = additions.open_pad;
  s.binding.close_pad = additions.close_pad;
  s.binding.post_pad = additions.post_pad;
  s.binding.set_rumble = additions.set_rumble;
}

LibraryBinding library_binding_snapshot() {
  BindingState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.binding;
}
