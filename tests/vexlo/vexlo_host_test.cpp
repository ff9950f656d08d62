// A host's view of the built library: load it by file, bind the four exports
// by name and use them as the program does. A fresh process, so it also shows
// that nothing is logged before the first start.
#include <gtest/gtest.h>

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "vexlo_api.h"
#include "vexlo_test_support.h"

namespace {

using StartFn = int32_t(VEXLO_CALL*)();
using PostFn = int32_t(VEXLO_CALL*)(int32_t, int32_t);
using PostMultiFn = int32_t(VEXLO_CALL*)(const BtnMsgRecord*, int32_t);

struct Library {
#ifdef _WIN32
  // Beside this program, where the build puts a copy.
  Library() : module(LoadLibraryW(L"vexlo.dll")) {}
  ~Library() {
    if (module != nullptr) FreeLibrary(module);
  }
  void* Find(const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); }
  HMODULE module;
#else
  Library() : module(dlopen(VEXLO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (module != nullptr) dlclose(module);
  }
  void* Find(const char* name) { return dlsym(module, name); }
  void* module;
#endif
};

BtnMsgRecord Record(int32_t index, int8_t value) {
  BtnMsgRecord record{};
  record.index = index;
  record.value = value;
  return record;
}

TEST(LibraryHost, StartPostAndExitThroughTheExports) {
  vexlo_test::EnterFreshFolder("vexlo_host_test.run");
  Library library;
  ASSERT_NE(library.module, nullptr);
  auto start = reinterpret_cast<StartFn>(library.Find("Vexon_Start"));
  auto exit = reinterpret_cast<StartFn>(library.Find("Vexon_Exit"));
  auto post = reinterpret_cast<PostFn>(library.Find("Vexon_PostBtnMSG"));
  auto postMulti = reinterpret_cast<PostMultiFn>(library.Find("Vexon_PostMulitBtnMSG"));
  ASSERT_TRUE(start && exit && post && postMulti);

  const BtnMsgRecord first[] = {Record(1, -128), Record(17, 0)};
  EXPECT_EQ(post(5, 4), 3);
  EXPECT_EQ(postMulti(first, 2), 3);
  EXPECT_EQ(exit(), 0);
  EXPECT_FALSE(std::filesystem::exists("qzvlog.log"));  // nothing logged before start

  EXPECT_EQ(start(), 0);
  EXPECT_EQ(post(5, 4), 0);
  EXPECT_EQ(postMulti(first, 2), 0);
  const BtnMsgRecord bad[] = {Record(6, 1), Record(19, 0)};
  EXPECT_EQ(postMulti(bad, 2), 1);
  EXPECT_EQ(post(5, 16), 2);
  EXPECT_EQ(postMulti(nullptr, 0), 0);
  EXPECT_EQ(exit(), 0);
  EXPECT_EQ(post(5, 4), 3);
  EXPECT_EQ(exit(), 0);

  std::string raw = vexlo_test::ReadFile("qzvlog.log"), lines;
  for (char c : raw) {
    if (c != '\r') lines += c;
  }
  std::string text = std::regex_replace(lines, vexlo_test::EntryPrefix(), "|");
#ifndef _WIN32
  // On Linux the search is followed by one line on the uinput fallback
  // joystick (made, or why not), which depends on the machine.
  const std::regex fallback("\\|uinput[^\\n]*\\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), fallback), std::sregex_iterator()), 1) << text;
  text = std::regex_replace(text, fallback, "");
#endif
  EXPECT_EQ(text.rfind("|start QZV\n|\n....looking for our HID device (with UP=0xFF00 and Usage=0x01)\n\n", 0), 0u)
      << text;
  const std::string tail =
      "|Failure: Could not find our HID device \n\n|start QZV success\n"
      "|MakeMSG Name JOY_HAT  val:0x4\n|MakeMSG Name JOY_X  val:0xffffff80\n|MakeMSG Name JOY_B_12  val:0x0\n"
      "|MakeMSG Name JOY_B_1  val:0x1\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

}  // namespace
