// Every X connection of the program is opened here (the XTest keyboard, the
// screen grabbers of snapshots and of the Live view).
//
// Xlib's own handlers end the process: the I/O handler when a connection
// breaks (the X server ended or restarted), the error handler at a failed
// request. The handlers installed with the first connection opened here never
// do, for any connection of ours: a broken one is marked lost, and its owner
// closes it and opens another when it needs one; a failed request is marked
// on its connection. Connections that others opened keep Xlib's behaviour.
#pragma once

#include <X11/Xlib.h>

// Opens the display named by DISPLAY; null when there is none. A busy local X
// server now and then refuses a new connection outright (seen with Xvfb under
// load); a second try a moment later gets through.
Display* open_x_display();

// Closes a connection that open_x_display opened, lost or not.
void close_x_display(Display* display);

// True once the connection broke: every request on it fails at once from then
// on, and it is only good for close_x_display.
bool x_display_lost(Display* display);

// True when a request on the connection failed since the last call (which
// clears the mark).
bool x_display_take_error(Display* display);
