#include "live_frames.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "area_scaler.h"
#include "live_frames_testing.h"
#include "snapshot_pixels.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A fatal libjpeg error (no memory) ends the frame, never the process.
struct LiveErrorManager {
  jpeg_error_mgr standard;  // first: libjpeg hands back its address as cinfo->err
  std::jmp_buf escape;
};

extern "C" void live_error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<LiveErrorManager*>(cinfo->err)->escape, 1);
}

extern "C" void live_quiet_message(j_common_ptr, int) {}

std::atomic<int> g_failing_compressions{0};

// Whether a test has this compression fail (and counts it off).
bool compression_fails_for_testing() {
  int left = g_failing_compressions.load(std::memory_order_relaxed);
  while (left > 0 && !g_failing_compressions.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

// Compressed bytes go straight into the caller's vector, grown as needed.
struct VectorDestination {
  jpeg_destination_mgr manager;  // first: libjpeg hands back its address as cinfo->dest
  std::vector<uint8_t>* out;
  size_t start;  // where the JPEG begins in *out
};

extern "C" void vector_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  if (d->out->size() < d->start + 64 * 1024) d->out->resize(d->start + 64 * 1024);
  d->manager.next_output_byte = d->out->data() + d->start;
  d->manager.free_in_buffer = d->out->size() - d->start;
}

extern "C" boolean vector_grow(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // libjpeg calls this with the whole buffer full.
  const size_t used = d->out->size();
  d->out->resize(used * 2);
  d->manager.next_output_byte = d->out->data() + used;
  d->manager.free_in_buffer = d->out->size() - used;
  return TRUE;
}

extern "C" void vector_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  d->out->resize(d->out->size() - d->manager.free_in_buffer);
}

// Pixels [x0, x1) x [y0, y1).
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

constexpr int kJpegBlock = 16;  // a 4:2:0 JPEG's blocks

int block_floor(int v) { return v / kJpegBlock * kJpegBlock; }
int block_ceil(int v, int limit) { return std::min(limit, (v + kJpegBlock - 1) / kJpegBlock * kJpegBlock); }

}  // namespace

struct LiveFrameMaker::Impl {
  jpeg_compress_struct cinfo{};
  LiveErrorManager errors{};
  VectorDestination destination{};
  AreaScaler scaler;
  std::vector<uint8_t> last;    // the source pixels of the last frame made (4 bytes a pixel, top-down)
  std::vector<uint8_t> bgrx;    // a 16- or 24-bit screen as 4-byte pixels
  std::vector<uint8_t> scaled;  // the frame before compression
  // What `scaled` holds: the last frame at this size from a screen of that
  // size, brought up to date row by row.
  int scaled_width = 0, scaled_height = 0, scaled_from_width = 0, scaled_from_height = 0;
  std::vector<JSAMPROW> rows;
  std::vector<uint8_t> rgb_row;
  int last_width = 0, last_height = 0;

  Impl() {
    cinfo.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = live_error_exit;
    errors.standard.emit_message = live_quiet_message;
    jpeg_create_compress(&cinfo);
    destination.manager.init_destination = vector_init;
    destination.manager.empty_output_buffer = vector_grow;
    destination.manager.term_destination = vector_term;
    cinfo.dest = &destination.manager;
  }
  ~Impl() { jpeg_destroy_compress(&cinfo); }

  // The box around every pixel that differs from the last frame's (empty
  // when none does, all of the screen when its size does).
  Box changed_since_last(const uint8_t* first_row, ptrdiff_t row_step, int width, int height) const {
    const size_t row_bytes = size_t(width) * 4;
    if (width != last_width || height != last_height) return Box{0, 0, width, height};
    Box box{width, height, 0, 0};
    for (int y = 0; y < height; ++y) {
      const uint8_t* kept = &last[size_t(y) * row_bytes];
      const uint8_t* now = first_row + row_step * y;
      if (std::memcmp(kept, now, row_bytes) == 0) continue;
      box.y0 = std::min(box.y0, y);
      box.y1 = y + 1;
      // Only the pixels outside the box so far can widen it.
      for (int x = 0; x < box.x0; ++x)
        if (std::memcmp(kept + 4 * x, now + 4 * x, 4) != 0) {
          box.x0 = x;
          break;
        }
      for (int x = width - 1; x >= box.x1; --x)
        if (std::memcmp(kept + 4 * x, now + 4 * x, 4) != 0) {
          box.x1 = x + 1;
          break;
        }
    }
    return box;
  }

  // Makes the pixels in `box` (the change found) those of the last frame,
  // once its frame is made: a frame that is not leaves the last one as it
  // was, so that the next frame's part still covers the change.
  void keep(const uint8_t* first_row, ptrdiff_t row_step, int width, int height, const Box& box) {
    const size_t row_bytes = size_t(width) * 4;
    if (width != last_width || height != last_height) {
      last.resize(row_bytes * size_t(height));
      last_width = width;
      last_height = height;
      for (int y = 0; y < height; ++y) std::memcpy(&last[size_t(y) * row_bytes], first_row + row_step * y, row_bytes);
      return;
    }
    if (box.empty()) return;
    // Outside the box nothing differs.
    const size_t from = size_t(box.x0) * 4, bytes = size_t(box.x1 - box.x0) * 4;
    for (int y = box.y0; y < box.y1; ++y)
      std::memcpy(&last[size_t(y) * row_bytes + from], first_row + row_step * y + ptrdiff_t(from), bytes);
  }

  // Rows of 4-byte pixels, B, G, R first, from a 16- or 24-bit grab.
  void widen(const ScreenImage& image) {
    const size_t row_bytes = size_t(image.width) * 4;
    bgrx.resize(row_bytes * size_t(image.height));
    for (int y = 0; y < image.height; ++y) {
      const uint8_t* src = image.row(y);
      uint8_t* dst = &bgrx[size_t(y) * row_bytes];
      for (int x = 0; x < image.width; ++x) {
        if (image.bits_per_pixel == 24) {
          dst[4 * x] = src[3 * x], dst[4 * x + 1] = src[3 * x + 1], dst[4 * x + 2] = src[3 * x + 2];
        } else {
          uint8_t rgb[3];
          rgb555_to_rgb(uint16_t(src[2 * x] | (src[2 * x + 1] << 8)), rgb);
          dst[4 * x] = rgb[2], dst[4 * x + 1] = rgb[1], dst[4 * x + 2] = rgb[0];
        }
        dst[4 * x + 3] = 0xFF;
      }
    }
  }

  // Compresses rows of 4-byte pixels into out after header_room bytes.
  bool compress(const uint8_t* first_row, ptrdiff_t row_step, int width, int height, int quality,
                std::vector<uint8_t>& out, size_t header_room) {
    rows.resize(size_t(height));
    for (int y = 0; y < height; ++y) rows[size_t(y)] = const_cast<JSAMPROW>(first_row + row_step * y);
    // Not C++ objects in this frame past this point: a longjmp may land here.
    if (setjmp(errors.escape)) {
      jpeg_abort_compress(&cinfo);
      return false;
    }
    destination.out = &out;
    destination.start = header_room;
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
#ifdef JCS_EXTENSIONS
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;  // libjpeg-turbo reads the screen's layout itself
#else
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
#endif
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // A test's failure takes libjpeg's own way out, from a compression under way.
    if (compression_fails_for_testing()) ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
#ifdef JCS_EXTENSIONS
    while (cinfo.next_scanline < cinfo.image_height)
      jpeg_write_scanlines(&cinfo, &rows[cinfo.next_scanline], cinfo.image_height - cinfo.next_scanline);
#else
    // Without libjpeg-turbo's extended colour spaces: one row at a time as R, G, B.
    rgb_row.resize(size_t(width) * 3);
    uint8_t* rgb = rgb_row.data();
    while (cinfo.next_scanline < cinfo.image_height) {
      const uint8_t* src = rows[cinfo.next_scanline];
      for (int x = 0; x < width; ++x)
        rgb[3 * x] = src[4 * x + 2], rgb[3 * x + 1] = src[4 * x + 1], rgb[3 * x + 2] = src[4 * x];
      JSAMPROW row = rgb;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
#endif
    jpeg_finish_compress(&cinfo);
    return true;
  }
};

void fail_live_compressions_for_testing(int count) { g_failing_compressions.store(std::max(0, count)); }

LiveFrameMaker::LiveFrameMaker(std::unique_ptr<ScreenGrabber> grabber)
    : grabber_(std::move(grabber)), impl_(std::make_unique<Impl>()) {}

LiveFrameMaker::~LiveFrameMaker() = default;

void LiveFrameMaker::frame_size(int screen_width, int screen_height, int width, int* frame_width,
                                int* frame_height) {
  const int w = std::clamp(width, 1, std::max(1, screen_width));
  *frame_width = w;
  *frame_height = std::max(1, int((int64_t(screen_height) * w + screen_width / 2) / std::max(1, screen_width)));
}

LiveFrameResult LiveFrameMaker::make(int width, int quality, bool whole, std::vector<uint8_t>& out,
                                     size_t header_room, LiveFrameInfo* info, LiveFrameTimes* times) {
  const auto start = Clock::now();
  ScreenImage image;
  if (!grabber_->grab(&image) || !image.has_pixels()) return LiveFrameResult::NoScreen;
  const uint8_t* first_row = image.first_row;
  ptrdiff_t row_step = image.row_step;
  if (image.bits_per_pixel != 32) {
    impl_->widen(image);
    first_row = impl_->bgrx.data();
    row_step = ptrdiff_t(image.width) * 4;
  }
  const uint8_t* const screen_row = first_row;
  const ptrdiff_t screen_step = row_step;
  const Box changed = impl_->changed_since_last(first_row, row_step, image.width, image.height);
  Box box = changed;
  const auto grabbed = Clock::now();
  if (times) times->capture = ms_between(start, grabbed);
  if (box.empty() && !whole) return LiveFrameResult::Unchanged;

  int frame_width = 0, frame_height = 0;
  frame_size(image.width, image.height, width, &frame_width, &frame_height);
  if (frame_width != image.width || frame_height != image.height) {
    Impl& m = *impl_;
    const bool kept = m.scaled_width == frame_width && m.scaled_height == frame_height &&
                      m.scaled_from_width == image.width && m.scaled_from_height == image.height;
    Box reached{0, 0, frame_width, frame_height};
    if (kept) {
      // Only the rows the change reaches are scaled again; the rest stand.
      AreaScaler::reached(image.width, frame_width, box.x0, box.x1, &reached.x0, &reached.x1);
      AreaScaler::reached(image.height, frame_height, box.y0, box.y1, &reached.y0, &reached.y1);
      if (box.empty()) reached = Box{};
    } else {
      m.scaled.resize(size_t(frame_width) * size_t(frame_height) * 4);
      m.scaled_width = frame_width, m.scaled_height = frame_height;
      m.scaled_from_width = image.width, m.scaled_from_height = image.height;
      whole = true;
    }
    m.scaler.scale(AreaScaler::Source{first_row, row_step, image.width, image.height}, frame_width, frame_height,
                   m.scaled.data(), reached.y0, reached.y1);
    first_row = m.scaled.data();
    row_step = ptrdiff_t(frame_width) * 4;
    box = reached;
  } else {
    impl_->scaled_width = 0;  // changes from now on pass the scaled copy by
  }
  const auto scaled = Clock::now();
  if (times) times->scale = ms_between(grabbed, scaled);

  if (whole) box = Box{0, 0, frame_width, frame_height};
  info->width = frame_width;
  info->height = frame_height;
  info->screen_width = image.width;
  info->screen_height = image.height;
  info->part_x = block_floor(box.x0);
  info->part_y = block_floor(box.y0);
  info->part_width = block_ceil(box.x1, frame_width) - info->part_x;
  info->part_height = block_ceil(box.y1, frame_height) - info->part_y;
  const uint8_t* part = first_row + row_step * info->part_y + ptrdiff_t(info->part_x) * 4;
  if (!impl_->compress(part, row_step, info->part_width, info->part_height, std::clamp(quality, 1, 100), out,
                       header_room))
    return LiveFrameResult::NoScreen;
  const auto encoded = Clock::now();
  impl_->keep(screen_row, screen_step, image.width, image.height, changed);
  if (times) {
    times->encode = ms_between(scaled, encoded);
    times->capture += ms_between(encoded, Clock::now());  // keeping the copy is part of the comparison's work
  }
  return LiveFrameResult::Made;
}
