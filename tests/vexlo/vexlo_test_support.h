// Helpers shared by the library's tests: a private working folder (the log
// file lands in the current directory), reading back what the log gained,
// and report bytes as text.
#ifndef TESTS_VEXLO_VEXLO_TEST_SUPPORT_H
#define TESTS_VEXLO_VEXLO_TEST_SUPPORT_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "controller_fields.h"

namespace vexlo_test {

// Makes a fresh folder `name` under the test's working folder and moves there
// for the rest of the process.
inline std::filesystem::path EnterFreshFolder(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path dir = fs::current_path() / name;
  std::error_code ignored;
  fs::remove_all(dir, ignored);  // may fail for a log another run still holds
  fs::create_directories(dir);
  fs::current_path(dir);
  return dir;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entry prefix "[b1.3 MM-DD hh:mm:ss.mmm] DBUG tid: ".
inline const std::regex& EntryPrefix() {
  static const std::regex prefix(R"(\[b1\.3 \d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] DBUG \d+: )");
  return prefix;
}

// Reads what "qzvlog.log" in the current folder gained since construction
// (or the last Mark()).
class LogWatch {
 public:
  LogWatch() { Mark(); }
  void Mark() { offset_ = ReadFile("qzvlog.log").size(); }
  // New bytes exactly as stored.
  std::string Raw() const {
    std::string all = ReadFile("qzvlog.log");
    return all.size() >= offset_ ? all.substr(offset_) : std::string();
  }
  // New text with line ends as "\n" and each entry prefix replaced by "|".
  std::string Text() const {
    std::string text;
    std::string raw = Raw();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
      text += raw[i];
    }
    return std::regex_replace(text, EntryPrefix(), "|");
  }

 private:
  size_t offset_ = 0;
};

inline std::string Hex(const vexlo::ControllerReport& report) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < report.size(); ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", report[i]);
    out += byte;
  }
  return out;
}

inline size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

}  // namespace vexlo_test

#endif  // TESTS_VEXLO_VEXLO_TEST_SUPPORT_H
