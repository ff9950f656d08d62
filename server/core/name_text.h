// Names that come from the network (a phone's discovery query, a page), made
// safe to show: a terminal would act on escape sequences in them, and a window
// line has no use for line breaks or tabs.
#pragma once

#include <string>
#include <string_view>

// `text` without its control characters (bytes 0x00..0x1F and 0x7F). Bytes
// from 0x80 on are kept: names are GBK or UTF-8 text, and no byte of a GBK or
// UTF-8 character lies in the control range.
std::string strip_control_characters(std::string_view text);
