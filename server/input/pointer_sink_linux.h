// Which pointer sink the Linux program uses, chosen once at start as the key
// sink is: uinput when the node opens (every session and the console), else
// XTest when a display with the extension exists (X clients only), else none.
#pragma once

enum class PointerSinkChoice { automatic, uinput, xtest };

// Opens the sink `choice` names; `automatic` tries uinput, then XTest. A
// forced choice tries only that one. False when none could be opened; events
// are dropped then. `uinput_path` is for tests.
bool pointer_sink_open_as(PointerSinkChoice choice, const char* uinput_path = "/dev/uinput");
