// The program's one config folder, where the trust file, the page's key and
// the screen cast's restore token live, and the reading of a file there.
// Below each of them, so none reaches another for the folder's place.
#pragma once

#include <filesystem>
#include <string>

// %APPDATA%\Tavix on Windows, $XDG_CONFIG_HOME/tavix (else ~/.config/tavix)
// elsewhere. Empty when the platform names no such folder.
std::filesystem::path config_folder();

// Reads the whole file; false when it does not exist or cannot be read.
bool read_text_file(const std::filesystem::path& path, std::string* text);
