// The secret a page address carries: without it the endpoint serves nothing
// but a refusal, so only someone who can read the PC's window (or terminal)
// can drive the PC from a browser.
#pragma once

#include <string>
#include <string_view>

// 128 random bits from the system's secure generator as 32 lowercase hex
// characters; empty when the generator fails (the endpoint then stays shut).
std::string make_web_token();

// Compares in time independent of where the texts differ; an empty expected
// token matches nothing.
bool web_token_matches(std::string_view expected, std::string_view given);

// The raw value of `name` in a request target's query ("/ws?t=ab&name=x"),
// still percent-encoded; empty when absent.
std::string_view query_value(std::string_view target, std::string_view name);

// The path of a request target, without its query.
std::string_view target_path(std::string_view target);

// Percent-decoding of a query value ('+' is a blank); a malformed escape is
// kept as it stands.
std::string percent_decode(std::string_view text);
