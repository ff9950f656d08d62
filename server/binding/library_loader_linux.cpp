// Linux: dlopen / dlsym / dlclose. The library lies beside the executable
// (a build tree, dist/linux) or, installed, in the library folder the build
// was configured for (/usr/lib/<multiarch>/tavix in the Debian package).
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "library_loader.h"
#include "library_loader_linux.h"

#ifndef TAVIX_LIBRARY_DIR
#define TAVIX_LIBRARY_DIR ""
#endif

std::string find_library_file(const std::string& exe_path, const std::string& install_dir) {
  const size_t slash = exe_path.rfind('/');
  const std::string beside =
      (slash == std::string::npos ? std::string() : exe_path.substr(0, slash + 1)) + "libvexlo.so";
  if (::access(beside.c_str(), F_OK) == 0 || install_dir.empty()) return beside;
  const std::string installed = install_dir + "/libvexlo.so";
  if (::access(installed.c_str(), F_OK) == 0) return installed;
  // Neither is there: name the first place, where a build puts it.
  return beside;
}

std::string default_library_file() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string exe = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  return find_library_file(exe, TAVIX_LIBRARY_DIR);
}

void* library_load(const std::string& file) { return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* library_symbol(void* module, const char* name) { return dlsym(module, name); }

void library_unload(void* module) { dlclose(module); }
