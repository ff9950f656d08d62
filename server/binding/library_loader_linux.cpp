// Linux: dlopen / dlsym / dlclose; the library lies beside the executable.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "library_loader.h"

std::string default_library_file() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "libvexlo.so";
  std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return exe.substr(0, slash + 1) + "libvexlo.so";
}

void* library_load(const std::string& file) { return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* library_symbol(void* module, const char* name) { return dlsym(module, name); }

void library_unload(void* module) { dlclose(module); }
