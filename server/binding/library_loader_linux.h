// Where the Linux loader looks for libvexlo.so.
#pragma once

#include <string>

// `exe_path`'s folder when libvexlo.so is there, else `install_dir` when it
// holds the library, else the path beside the executable (the one the log
// line names). An empty `exe_path` stands for "beside" the working directory.
std::string find_library_file(const std::string& exe_path, const std::string& install_dir);
