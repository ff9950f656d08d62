// Desktop snapshots: a screen bitmap, converted to packed RGB and compressed
// into the one JPEG snapshot file that picture requests read back.
#pragma once

#include <cstddef>
#include <cstdint>

// Relative on purpose: the file lies in the process's current directory.
constexpr const char* SNAPSHOT_FILE_NAME = "654321.jpg";
// Where a snapshot is written before it takes the snapshot file's place in
// one rename: a chunk read never sees a half-written file. Same folder, so the
// rename never has to copy.
constexpr const char* SNAPSHOT_TEMP_FILE_NAME = "654321.jpg.tmp";

// What a screen bitmap says about itself (the GDI BITMAP fields that matter).
struct BitmapDescription {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytes_per_row = 0;  // of the device bitmap; DIB rows are this rounded up to 4
  uint16_t planes = 1;
  uint16_t bits_per_pixel = 0;
};

// The narrow interface between the encoder and a platform's screen copy
// (GDI bitmap, X image, or a fake screen).
class SnapshotBitmap {
 public:
  virtual ~SnapshotBitmap() = default;
  // False when the bitmap cannot be described.
  virtual bool describe(BitmapDescription* description) = 0;
  // Writes all rows as a device-independent bitmap in the bitmap's own depth:
  // bottom row first, each row dib_row_stride(bytes_per_row) bytes long.
  // Never writes more than `capacity` bytes. Returns the number of rows
  // copied (0 on failure).
  virtual int read_dib_rows(const BitmapDescription& description, uint8_t* destination,
                            size_t capacity) = 0;
};

// Converts and compresses `bitmap` into SNAPSHOT_FILE_NAME, by way of
// SNAPSHOT_TEMP_FILE_NAME. Returns 1 when the file was written completely, 0
// when it gave up: before anything is written (no description, fewer than 16
// bits per pixel, no file can be written or put in place) the old file stays;
// afterwards (no rows, no memory, a libjpeg error) an empty file takes its
// place. Until that moment, readers see the old file whole.
int write_bitmap_jpeg(SnapshotBitmap& bitmap);
