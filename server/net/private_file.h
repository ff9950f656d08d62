// Files of the user's own in the program's config folder (the page's key,
// the screen cast's restore token): created private, flushed, then put in
// place in one step, so a reader sees the old contents or the new, never a
// part. The trust file's writer does the same through its lock.
#pragma once

#include <filesystem>
#include <string>

// Creates `path` (which must not exist) readable and writable by its owner
// only, holding `text`, flushed to the disk. On POSIX the mode is 0600; on
// Windows the file takes on the permissions of the user's own %APPDATA%.
bool write_private_file(const std::filesystem::path& path, const std::string& text);

// Puts `from` at `to` in one step; with `replace` false it fails when `to`
// exists (the first of two writers wins). `from` is gone afterwards when it
// succeeds.
bool publish_file(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);

// A temporary file's name beside `path` that no other writer, in this
// process or another, uses at the same time.
std::filesystem::path unique_temporary_path(const std::filesystem::path& path);

// Takes away any access to `path` that others than its owner have (a file
// copied in by hand); true when nothing was to be done or it was done.
bool make_file_private(const std::filesystem::path& path);
