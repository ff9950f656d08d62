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
};

// Loads the library ("vexlo.dll" by the system's search on Windows,
// "libvexlo.so" beside the executable on Linux) and looks up the exports.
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

 private:
  LibraryBinding entries_{};
  bool held_ = false;
};
