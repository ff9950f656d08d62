// The page's key: the secret every page address carries, kept in a file of
// the program's config folder so the address (and its QR code) stays the
// same from one start to the next, until the user asks for a new one.
//
// The file holds the key as 32 lowercase hex characters and a newline. It is
// private to the user (0600 on POSIX; on Windows it lies in the user's own
// %APPDATA%), written to a temporary file beside it and then put in place in
// one step, so a reader sees the old key or the new one, never half of one.
#pragma once

#include <filesystem>
#include <string>

// The key file's place: beside the trust file, in %APPDATA%\Tavix on Windows,
// $XDG_CONFIG_HOME/tavix (else ~/.config/tavix) elsewhere. Empty when the
// platform names no such folder.
std::filesystem::path default_page_key_file();

// The key in `text` (the file's contents; one trailing newline allowed), or
// empty when it holds no well-formed key.
std::string parse_page_key(const std::string& text);

// Reads the key of the file at `path`; empty when it is missing, unreadable
// or damaged.
std::string read_page_key(const std::filesystem::path& path);

enum class PageKeySource { read, created, replaced_damaged, failed };

// The key at start-up: the file's, or, when there is none, a new one written
// there (two programs starting at once agree on one: the file is never
// replaced here unless it is damaged). `source` says which; on `failed` the
// returned key is empty.
std::string load_or_create_page_key(const std::filesystem::path& path, PageKeySource* source = nullptr);

// Writes a new key over the file's, in one step; returns it, or empty when it
// could not be written (the old key then stays).
std::string make_new_page_key(const std::filesystem::path& path);
