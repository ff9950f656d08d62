// The program's log: printf-style narrow texts (GBK) for the user, delivered
// synchronously to whatever front end registered itself as the sink.
#pragma once

// Receives one formatted line (narrow text, at most 4095 bytes). Must return
// only after the line has been taken into account.
using LogLineSink = void (*)(const char* text);

// Registers the sink; nullptr drops every line (the state before a front end exists).
void set_log_sink(LogLineSink sink);

// Formats into a 4096-byte buffer of its own (one per call) and hands it to the
// sink, with every control character but a final line end replaced
// (replace_control_characters, as GBK): arguments may come from the network.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
int LogPrintf(const char* format, ...);
