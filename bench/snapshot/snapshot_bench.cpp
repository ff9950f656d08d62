// Snapshot encoder timings.
//
//   snapshot_bench encode [ITERATIONS] [CJPEG]
//     Conversion plus compression of a 1920x1080 32-bit frame (a fake screen),
//     side by side with cjpeg (default: Debian's `cjpeg`, package
//     libjpeg-turbo-progs) compressing the same frame from a PPM file with
//     -quality 50 -baseline. Prints median times, the ratio, and whether both
//     JPEG files are byte for byte the same.
//   snapshot_bench path [ITERATIONS]
//     The whole snapshot path on the real screen (X natively, GDI under Wine),
//     split into capture, row read-back, conversion and compression + write.
//   snapshot_bench floor [ITERATIONS]
//     capture_desktop_snapshot with its kept screen copy, interleaved with
//     the floor of snapshot_floor.h (X: persistent XShmGetImage; GDI:
//     persistent BitBlt + GetDIBits; both with the same encode). Prints a
//     ROW| line for scripts/bench.
//
// bench/snapshot/run.sh runs both natively and the path under Wine on a
// 1920x1080 Xvfb screen. Files go to a temporary directory.
#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "desktop_picture.h"
#include "screen_capture.h"
#include "screen_capture_fake.h"
#include "snapshot_encoder.h"
#include "snapshot_floor.h"
#include "snapshot_pixels.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<uint8_t> read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Times the row read-back and keeps a copy of the rows for a separate
// conversion timing on the same pixels.
class TimedBitmap : public SnapshotBitmap {
 public:
  explicit TimedBitmap(SnapshotBitmap& inner) : inner_(inner) {}
  bool describe(BitmapDescription* d) override { return inner_.describe(d); }
  int read_dib_rows(const BitmapDescription& d, uint8_t* destination, size_t capacity) override {
    const auto start = Clock::now();
    const int rows = inner_.read_dib_rows(d, destination, capacity);
    read_ms = ms_since(start);
    const auto copy_start = Clock::now();
    rows_copy.assign(destination, destination + capacity);
    description = d;
    own_ms = ms_since(copy_start);  // the bench's copy: not the encoder's time
    return rows;
  }
  double read_ms = 0;
  double own_ms = 0;
  std::vector<uint8_t> rows_copy;
  BitmapDescription description;

 private:
  SnapshotBitmap& inner_;
};

double time_conversion(const std::vector<uint8_t>& rows, const BitmapDescription& d) {
  std::vector<uint8_t> buffer = rows;
  const auto start = Clock::now();
  convert_dib_to_rgb(buffer.data(), d);
  return ms_since(start);
}

void write_ppm(const std::string& name, int width, int height, const std::vector<uint32_t>& colours) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  std::vector<uint8_t> row(size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = colours[size_t(y) * width + x];
      row[3 * x] = uint8_t(c >> 16), row[3 * x + 1] = uint8_t(c >> 8), row[3 * x + 2] = uint8_t(c);
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
}

struct EncodeTimes {
  double read = 0, convert = 0, ours = 0, cjpeg = 0;
};

// One round of our encoder and cjpeg side by side, interleaved so that both
// see the same load on the machine.
bool encode_round(FakeScreen& screen, const std::string& command, int iterations, EncodeTimes* out) {
  std::vector<double> read, convert, total, cjpeg_ms;
  for (int i = 0; i < iterations; ++i) {
    TimedBitmap timed(screen);
    const auto start = Clock::now();
    if (write_bitmap_jpeg(timed) != 1) {
      std::fprintf(stderr, "write_bitmap_jpeg failed\n");
      return false;
    }
    total.push_back(ms_since(start) - timed.own_ms);
    read.push_back(timed.read_ms);
    convert.push_back(time_conversion(timed.rows_copy, timed.description));
    timed.rows_copy = {};
    const auto c = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "failed: %s\n", command.c_str());
      return false;
    }
    cjpeg_ms.push_back(ms_since(c));
  }
  out->read = median(read);
  out->convert = median(convert);
  out->ours = median(total) - out->read;  // conversion + compression + write
  out->cjpeg = median(cjpeg_ms);
  return true;
}

void print_round(const char* title, const EncodeTimes& t) {
  std::printf("  %s\n", title);
  std::printf("    rows read (fake screen: memcpy into the new buffer) %8.2f\n", t.read);
  std::printf("    conversion                                          %8.2f\n", t.convert);
  std::printf("    compression + write                                 %8.2f\n", t.ours - t.convert);
  std::printf("    conversion + compression + write                    %8.2f\n", t.ours);
  std::printf("    cjpeg process (PPM in, JPEG out)                    %8.2f\n", t.cjpeg);
  std::printf("    ratio ours / cjpeg                                  %8.2f\n", t.ours / t.cjpeg);
}

int bench_encode(int iterations, const std::string& cjpeg) {
  const int width = 1920, height = 1080;
  const std::vector<uint32_t> colours = desktop_like_frame(width, height);
  FakeScreen screen = FakeScreen::from_rgb(width, height, colours);
  write_ppm("frame.ppm", width, height, colours);
  const std::string command = cjpeg + " -quality 50 -baseline -outfile cjpeg.jpg frame.ppm";

  std::printf("encode 1920x1080 32-bit, %d runs each, medians in ms\n", iterations);
  EncodeTimes fresh;
  if (!encode_round(screen, command, iterations, &fresh)) return 1;
  print_round("as deployed: the pixel buffer is new memory every time", fresh);
#if defined(__GLIBC__)
  // Fresh pages are what an 8 MB block costs most on some machines (first
  // touch of each page); with freed memory kept, the numbers show the
  // conversion and compression work alone.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  EncodeTimes warm;
  if (!encode_round(screen, command, iterations, &warm)) return 1;
  print_round("allocator keeping freed memory (pages already mapped)", warm);
#endif
  const std::vector<uint8_t> ours = read_file(SNAPSHOT_FILE_NAME);
  std::printf("  JPEG bytes identical to cjpeg's: %s (%zu bytes)\n",
              ours == read_file("cjpeg.jpg") ? "yes" : "NO", ours.size());
  return 0;
}

int bench_path(int iterations) {
  std::vector<double> capture, read, convert, rest, whole;
  BitmapDescription d;
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    std::unique_ptr<SnapshotBitmap> screen = capture_screen_bitmap();
    if (!screen) {
      std::fprintf(stderr, "no screen to capture (DISPLAY?)\n");
      return 1;
    }
    capture.push_back(ms_since(start));
    TimedBitmap timed(*screen);
    start = Clock::now();
    if (write_bitmap_jpeg(timed) != 1) {
      std::fprintf(stderr, "write_bitmap_jpeg failed\n");
      return 1;
    }
    const double encode = ms_since(start) - timed.own_ms;
    d = timed.description;
    read.push_back(timed.read_ms);
    convert.push_back(time_conversion(timed.rows_copy, d));
    rest.push_back(encode - timed.read_ms - convert.back());
    screen.reset();

    start = Clock::now();
    capture_desktop_snapshot();
    whole.push_back(ms_since(start));
  }
  std::printf("snapshot path %dx%d at %d bits, %d runs, medians in ms\n", d.width, d.height,
              d.bits_per_pixel, iterations);
  std::printf("  capture (copy of the screen)      %8.2f\n", median(capture));
  std::printf("  rows read back as a DIB           %8.2f\n", median(read));
  std::printf("  conversion                        %8.2f\n", median(convert));
  std::printf("  compression + write               %8.2f\n", median(rest));
  std::printf("  capture_desktop_snapshot, whole   %8.2f  (%zu bytes)\n", median(whole),
              read_file(SNAPSHOT_FILE_NAME).size());
  return 0;
}

int bench_floor(int iterations) {
  SnapshotFloor floor;
  if (!floor.open()) {
    std::fprintf(stderr, "no screen for the floor loop\n");
    return 1;
  }
  capture_desktop_snapshot();  // the first one makes the kept copy
  std::vector<double> ours, minimal;
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    capture_desktop_snapshot();
    ours.push_back(ms_since(start));
    start = Clock::now();
    if (!floor.snapshot()) {
      std::fprintf(stderr, "the floor loop failed\n");
      return 1;
    }
    minimal.push_back(ms_since(start));
  }
  const double a = median(ours), b = median(minimal);
  std::printf("snapshot, kept screen copy, %d runs, medians in ms\n", iterations);
  std::printf("  capture_desktop_snapshot          %8.2f\n", a);
  std::printf("  floor: %s %8.2f\n", SnapshotFloor::description(), b);
  std::printf("ROW|snapshot capture_desktop_snapshot|whole vs %s|%.1f ms|%.1f ms|%.2fx|<= 2x floor|%s\n",
              SnapshotFloor::description(), a, b, a / b, a <= 2 * b ? "yes" : "no");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  if (mode != "encode" && mode != "path" && mode != "floor") {
    std::fprintf(stderr, "usage: snapshot_bench encode [ITERATIONS] [CJPEG] | path [ITERATIONS] | floor [ITERATIONS]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tavix-snapshot-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  const int rc = mode == "encode" ? bench_encode(iterations, argc > 3 ? argv[3] : "cjpeg")
                 : mode == "path" ? bench_path(iterations)
                                  : bench_floor(iterations);
  fs::current_path(previous);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
