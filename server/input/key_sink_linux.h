// Which key sink the Linux program uses, chosen once at start: uinput when the
// node opens (every session and the console), else XTest when a display with
// the extension exists (X clients only), else none.
#pragma once

enum class KeySinkChoice { automatic, uinput, xtest };

constexpr char UINPUT_NODE[] = "/dev/uinput";

// Opens the sink `choice` names; `automatic` tries uinput, then XTest. A
// forced choice tries only that one. False when none could be opened; events
// are dropped then. `uinput_path` is for tests.
bool key_sink_open_as(KeySinkChoice choice, const char* uinput_path = UINPUT_NODE);
// One line for the log: the sink in use, or why there is none.
const char* key_sink_chosen_text();
