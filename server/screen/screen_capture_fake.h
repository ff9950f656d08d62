// A screen for tests and benchmarks: given pixels in a given depth, handed to
// the encoder exactly as GetDIBits would (bottom-up rows at the DIB stride).
#pragma once

#include <cstdint>
#include <vector>

#include "snapshot_encoder.h"

class FakeScreen : public SnapshotBitmap {
 public:
  // `dib`: height rows, bottom row first, each dib_row_stride(bytes_per_row)
  // bytes. bytes_per_row is the device bitmap's: width x depth, word aligned.
  FakeScreen(int32_t width, int32_t height, uint16_t bits_per_pixel, std::vector<uint8_t> dib);

  // A 32-bit screen from top-down 0xRRGGBB colours, as a person sees it.
  static FakeScreen from_rgb(int32_t width, int32_t height, const std::vector<uint32_t>& top_down);

  static int32_t device_bytes_per_row(int32_t width, uint16_t bits_per_pixel);

  // Failure modes of the platform calls.
  void fail_describe(bool fail) { describe_fails_ = fail; }
  void fail_read(bool fail) { read_fails_ = fail; }

  bool describe(BitmapDescription* description) override;
  int read_dib_rows(const BitmapDescription& description, uint8_t* destination,
                    size_t capacity) override;

  const BitmapDescription& description() const { return description_; }
  const std::vector<uint8_t>& dib() const { return dib_; }

 private:
  BitmapDescription description_;
  std::vector<uint8_t> dib_;
  bool describe_fails_ = false;
  bool read_fails_ = false;
};
