#include "snapshot_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "file_replace.h"
#include "snapshot_pixels.h"

namespace {

// The library's standard error manager, except that a fatal error returns to
// write_bitmap_jpeg instead of ending the process. Warnings and the message
// texts keep the library's standard course (standard error).
struct SnapshotErrorManager {
  jpeg_error_mgr standard;  // first: libjpeg hands back its address as cinfo->err
  std::jmp_buf escape;
};

extern "C" void snapshot_error_exit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(reinterpret_cast<SnapshotErrorManager*>(cinfo->err)->escape, 1);
}

// Puts the finished temporary file in the snapshot file's place; a temporary
// file that cannot be put there is removed, and the old file stays.
bool put_snapshot_in_place() {
  if (rename_replacing(SNAPSHOT_TEMP_FILE_NAME, SNAPSHOT_FILE_NAME)) return true;
  std::remove(SNAPSHOT_TEMP_FILE_NAME);
  return false;
}

// A half-written file is worse than none: the phone would fetch a broken
// picture. The empty file takes the old one's place as a new snapshot would;
// the temporary name is removed first, in case it is no plain file.
void leave_empty_snapshot_file() {
  std::remove(SNAPSHOT_TEMP_FILE_NAME);
  FILE* file = std::fopen(SNAPSHOT_TEMP_FILE_NAME, "wb");
  if (!file) return;
  if (std::fclose(file) == 0) {
    put_snapshot_in_place();
  } else {
    std::remove(SNAPSHOT_TEMP_FILE_NAME);
  }
}

}  // namespace

// Plain C-style resource handling on purpose: a longjmp out of libjpeg lands
// here, so no object with a destructor may live in this frame.
int write_bitmap_jpeg(SnapshotBitmap& bitmap) {
  BitmapDescription d;
  if (!bitmap.describe(&d) || d.bits_per_pixel < 16 || d.width <= 0 || d.height <= 0) return 0;

  jpeg_compress_struct cinfo;
  SnapshotErrorManager errors;
  // Changed between setjmp and a possible longjmp, read after it: volatile.
  FILE* volatile file = nullptr;
  uint8_t* volatile pixels = nullptr;
  volatile size_t pixels_size = 0;

  cinfo.err = jpeg_std_error(&errors.standard);
  errors.standard.error_exit = snapshot_error_exit;
  if (setjmp(errors.escape)) {
    jpeg_destroy_compress(&cinfo);
    give_back_snapshot_buffer(pixels, pixels_size);
    if (file) {
      std::fclose(file);
      leave_empty_snapshot_file();
    }
    return 0;
  }

  jpeg_create_compress(&cinfo);
  file = std::fopen(SNAPSHOT_TEMP_FILE_NAME, "wb");
  if (!file) {
    jpeg_destroy_compress(&cinfo);
    return 0;
  }

  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = JDIMENSION(d.width);
  cinfo.image_height = JDIMENSION(d.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 50, TRUE);
  jpeg_start_compress(&cinfo, TRUE);

  // Nothing compressed has left libjpeg's buffer yet, so giving up from here
  // on leaves an empty file.
  const size_t size = snapshot_buffer_size(d);
  pixels = size ? take_snapshot_buffer(size) : nullptr;
  pixels_size = size;
  int result = 0;
  if (pixels && bitmap.read_dib_rows(d, pixels, size) > 0 && convert_dib_to_rgb(pixels, d)) {
    // DIB rows are bottom-up: pass the last row first so the picture is upright.
    const size_t row_bytes = size_t(d.width) * 3;
    for (int32_t s = 0; s < d.height; ++s) {
      JSAMPROW row = pixels + size_t(d.height - 1 - s) * row_bytes;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    result = 1;
  }

  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  give_back_snapshot_buffer(pixels, size);
  pixels = nullptr;
  jpeg_destroy_compress(&cinfo);
  if (result && closed) {
    if (!put_snapshot_in_place()) result = 0;
  } else {
    leave_empty_snapshot_file();
    result = 0;
  }
  return result;
}
