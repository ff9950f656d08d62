// Putting a finished file in place of another in one step, so that a reader
// opening the name gets either the old file or the new one, never a mixture.
#pragma once

// Renames `from` to `to`, replacing a file of that name. Both lie in the same
// folder and neither is open here. False when it cannot be done (then `from`
// is left as it is).
bool rename_replacing(const char* from, const char* to);
