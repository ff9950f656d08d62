// Link-state changes of the control connection, reported to the front end.
#pragma once

constexpr int LINK_CONNECTED = 1;     // text: the phone's name from the last discovery query
constexpr int LINK_RECEIVING = 2;     // text: null
constexpr int LINK_DISCONNECTED = 3;  // text: null

// Receives a state change; returns after the front end has taken it in.
using LinkStateSink = void (*)(int code, const char* text);

void set_link_state_sink(LinkStateSink sink);

// The program's notifier: forwards to the registered sink, does nothing without
// one. The sink gets the text with its control characters replaced
// (replace_control_characters, as GBK).
int notify_link_state(int code, const char* text);
