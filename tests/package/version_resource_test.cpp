// TavixServer.exe shows the project's version in the file properties
// (VERSIONINFO) and in its About box.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resource.h"
#include "tavix_version.h"

namespace {

std::wstring program_path() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"TavixServer.exe";
}

std::wstring widen(const char* text) {
  std::wstring out;
  for (const char* p = text; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return out;
}

TEST(VersionResource, FileAndProductVersion) {
  const std::wstring path = program_path();
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u) << "no version resource in TavixServer.exe";
  std::vector<char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(TAVIX_VERSION_MINOR, TAVIX_VERSION_MAJOR)));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, TAVIX_VERSION_PATCH)));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);

  for (const wchar_t* name : {L"FileVersion", L"ProductVersion"}) {
    wchar_t* value = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
    ASSERT_TRUE(::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << name;
    EXPECT_EQ(std::wstring(value), widen(TAVIX_VERSION)) << name;
  }
}

TEST(VersionResource, AboutBoxNamesTheVersion) {
  HMODULE program = ::LoadLibraryExW(program_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr);
  HRSRC found = ::FindResourceW(program, MAKEINTRESOURCEW(IDD_ABOUTBOX), reinterpret_cast<LPCWSTR>(RT_DIALOG));
  ASSERT_NE(found, nullptr);
  const DWORD size = ::SizeofResource(program, found);
  const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(program, found)));
  ASSERT_NE(bytes, nullptr);
  // The template's texts are UTF-16; the line is "版本 " and the version.
  const std::wstring tmpl(reinterpret_cast<const wchar_t*>(bytes), size / sizeof(wchar_t));
  const std::wstring line = std::wstring(L"\u7248\u672c ") + widen(TAVIX_VERSION);
  EXPECT_NE(tmpl.find(line + L'\0'), std::wstring::npos);
  ::FreeLibrary(program);
}

}  // namespace
