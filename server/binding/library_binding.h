// The program's binding of the controller library: loaded at run time by file
// name, its four exports looked up by name. An export the file lacks leaves
// its entry empty, and calls to it are skipped.
#pragma once

#include "vexon_entries.h"

struct LibraryBinding {
  void* module;  // the loaded library, or nullptr
  VexonStartFn start;
  VexonExitFn exit;
  VexonPostBtnFn post_btn;
  VexonPostMultiFn post_multi;
  // Additions some libraries have (vexon_entries.h); empty when missing.
  VexonSetPadKindFn set_pad_kind;
  VexonPadKindFn pad_kind;
  VexonOpenPadFn open_pad;
  VexonClosePadFn close_pad;
  VexonPostPadFn post_pad;
  VexonSetRumbleFn set_rumble;
};

// Loads the library ("vexlo.dll" by the system's search on Windows,
// "libvexlo.so" beside the executable on Linux) and looks up the exports
// (the four calls, and the additions the library has).
// 1 when the file was loaded, -1 when not (then nothing changes).
int bind_library();

// Waits for calls under way through the binding, then unloads the library
// and empties every entry. New calls see empty entries from the moment it
// begins. Does nothing when nothing is bound. Must not be called while the
// calling thread itself holds a BindingCall.
void unbind_library();

// The shutdown's end of the binding: new calls see empty entries at once,
// calls under way are waited out, then Vexon_Exit is called (when the library
// has it) with no other call overlapping it, then the library is unloaded as
// unbind_library does. Same precondition as unbind_library.
void exit_and_unbind_library();

// Holds the binding for the length of one or more calls into the library:
//   BindingCall call;
//   if (auto post = call.post_multi()) post(records, count);
// While any BindingCall lives, unbind_library waits. Entries are empty when
// nothing is bound or an unbind has begun.
class BindingCall {
 public:
  BindingCall();
  ~BindingCall();
  BindingCall(const BindingCall&) = delete;
  BindingCall& operator=(const BindingCall&) = delete;

  VexonStartFn start() const { return entries_.start; }
  VexonExitFn exit() const { return entries_.exit; }
  VexonPostBtnFn post_btn() const { return entries_.post_btn; }
  VexonPostMultiFn post_multi() const { return entries_.post_multi; }
  VexonSetPadKindFn set_pad_kind() const { return entries_.set_pad_kind; }
  VexonPadKindFn pad_kind() const { return entries_.pad_kind; }
  VexonOpenPadFn open_pad() const { return entries_.open_pad; }
  VexonClosePadFn close_pad() const { return entries_.close_pad; }
  VexonPostPadFn post_pad() const { return entries_.post_pad; }
  VexonSetRumbleFn set_rumble() const { return entries_.set_rumble; }

 private:
  LibraryBinding entries_{};
  bool held_ = false;
};
