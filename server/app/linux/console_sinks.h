// The terminal front end's sinks: log lines and link-state changes printed on
// standard output as the Windows window shows them, converted to UTF-8.
#pragma once

#include <string>

// GBK (the program's narrow texts) to UTF-8; bytes that do not convert
// become U+FFFD, so a phone's odd name never stops a line. Safe from any
// thread.
std::string gbk_to_utf8(const std::string& gbk);

// One log entry as the terminal prints it: the time, the text in UTF-8, and
// exactly one line break, whether the text ended in one or not.
std::string console_log_line(const char* text);

// "%Y/%m/%d %H:%M:%S " for the current local time (empty when it fails).
std::string log_time_stamp();

// Installs both sinks (LogPrintf and notify_link_state).
void install_console_sinks();
