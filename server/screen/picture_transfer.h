// Picture requests (message type 6): a new desktop snapshot (op 1) or a chunk
// of the snapshot file (op 2), answered in place in the received body.
#pragma once

#include <cstdint>

// payload: body offset 2 of a 1044-byte body buffer (1042 bytes), host form.
// Rewrites it into the reply: `size` big-endian at payload bytes 2..5, chunk
// bytes from payload byte 6. Requests from both channels are served one at a time.
void handle_picture_message(uint8_t* payload);

// Enters handle_picture_message into the dispatcher for message type 6.
void install_picture_handler();

// Size of the file in bytes; 0 when it cannot be opened.
uint32_t snapshot_file_size(const char* file_name);

// Reads up to `count` bytes at `offset` into `destination`; returns how many
// were read (0 when the file cannot be opened or the offset lies at or past its end).
uint32_t read_snapshot_chunk(uint32_t offset, const char* file_name, uint8_t* destination,
                             uint32_t count);

// What a snapshot request runs; nullptr restores capture_desktop_snapshot.
// Lets tests stand a screen of their own in for the desktop.
using SnapshotCapture = void (*)();
void set_snapshot_capture(SnapshotCapture capture);
