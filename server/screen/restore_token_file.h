// The ScreenCast portal's restore token, kept between runs so that the user
// allows the screen sharing once and not at every start. One line in the
// program's config folder ($XDG_CONFIG_HOME/tavix, else ~/.config/tavix),
// beside the trust file.
#pragma once

#include <filesystem>
#include <string>

// $XDG_CONFIG_HOME/tavix/screencast-restore-token (an absolute XDG_CONFIG_HOME
// only), else ~/.config/tavix/...; empty when neither is known.
std::filesystem::path default_restore_token_file();

// The token stored in `file`; empty when there is none (no file, or nothing
// that looks like a token in it).
std::string read_restore_token(const std::filesystem::path& file);

// Stores `token` in `file`, making its folder when missing: a file of
// our own beside it, written and flushed, then renamed over the old one, so
// that a reader (or a crash) sees the old token or the new one, never a part.
// False with `why` filled when it cannot be done.
bool write_restore_token(const std::filesystem::path& file, const std::string& token, std::string* why);
