// The portable half of snapshots: pixel conversion of each depth and the JPEG
// that write_bitmap_jpeg leaves, driven through a fake screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "picture_test_support.h"
#include "screen_capture.h"
#include "screen_capture_fake.h"
#include "snapshot_encoder.h"
#include "snapshot_pixels.h"

namespace {

// A DIB as GetDIBits writes it, built from top-down 0xRRGGBB colours; row
// padding holds junk so that a wrong stride shows.
std::vector<uint8_t> make_dib(int width, int height, uint16_t bpp,
                              const std::vector<uint32_t>& top_down) {
  const size_t stride = dib_row_stride(FakeScreen::device_bytes_per_row(width, bpp));
  std::vector<uint8_t> dib(stride * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dib.data() + size_t(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const uint32_t c = top_down[size_t(y) * width + x];
      const uint8_t r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
      if (bpp == 32) {
        row[4 * x] = b, row[4 * x + 1] = g, row[4 * x + 2] = r, row[4 * x + 3] = 0x5A;
      } else if (bpp == 24) {
        row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
      } else {
        // Bit 15 set: it carries no colour and must be ignored.
        const uint16_t v = uint16_t(0x8000 | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8);
      }
    }
  }
  return dib;
}

std::vector<uint32_t> random_colours(size_t count, unsigned seed, bool five_bit) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> colours(count);
  for (auto& c : colours) c = rng() & (five_bit ? 0xF8F8F8u : 0xFFFFFFu);
  return colours;
}

// Runs the conversion on a buffer laid out as write_bitmap_jpeg lays it out.
std::vector<uint8_t> convert(FakeScreen& screen) {
  BitmapDescription d;
  EXPECT_TRUE(screen.describe(&d));
  std::vector<uint8_t> buffer(snapshot_buffer_size(d), 0xCC);
  EXPECT_EQ(screen.read_dib_rows(d, buffer.data(), buffer.size()), d.height);
  EXPECT_TRUE(convert_dib_to_rgb(buffer.data(), d));
  return buffer;
}

TEST(SnapshotPixels, FiveFiveFiveWordsKeepFiveBitsAtTheTopOfEachByte) {
  struct Case {
    uint16_t word;
    uint8_t r, g, b;
  };
  const Case cases[] = {
      {0x7FFF, 0xF8, 0xF8, 0xF8}, {0x001F, 0x00, 0x00, 0xF8}, {0x03E0, 0x00, 0xF8, 0x00},
      {0x7C00, 0xF8, 0x00, 0x00}, {0x8000, 0x00, 0x00, 0x00}, {0xFFFF, 0xF8, 0xF8, 0xF8},
      {0x4210, 0x80, 0x80, 0x80},
  };
  // All cases in one 16-bit bitmap of two rows, so that the row stride
  // (7 words = 14 bytes, padded to 16) and the bottom-up order take part.
  const int width = int(std::size(cases));
  const size_t stride = dib_row_stride(FakeScreen::device_bytes_per_row(width, 16));
  ASSERT_EQ(stride, 16u);
  std::vector<uint8_t> dib(stride * 2, 0xEE);
  for (int x = 0; x < width; ++x) {
    for (int row = 0; row < 2; ++row) {  // same words in both rows
      dib[row * stride + 2 * x] = uint8_t(cases[x].word);
      dib[row * stride + 2 * x + 1] = uint8_t(cases[x].word >> 8);
    }
  }
  FakeScreen screen(width, 2, 16, dib);
  const std::vector<uint8_t> rgb = convert(screen);
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < width; ++x) {
      SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << cases[x].word << " row " << row);
      const uint8_t* p = rgb.data() + (size_t(row) * width + x) * 3;
      EXPECT_EQ(p[0], cases[x].r);
      EXPECT_EQ(p[1], cases[x].g);
      EXPECT_EQ(p[2], cases[x].b);
    }
  }
}

TEST(SnapshotPixels, EveryDepthGivesPackedRedFirstRowsStillBottomUp) {
  // Odd widths: 24-bit rows need padding, 32-bit runs end inside a block.
  for (uint16_t bpp : {32, 24, 16}) {
    for (int width : {1, 5, 17, 33}) {
      SCOPED_TRACE(testing::Message() << bpp << " bits, width " << width);
      const int height = 4;
      const auto colours = random_colours(size_t(width) * height, unsigned(bpp * 100 + width), bpp == 16);
      FakeScreen screen(width, height, bpp, make_dib(width, height, bpp, colours));
      const std::vector<uint8_t> rgb = convert(screen);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint32_t c = colours[size_t(y) * width + x];
          const uint8_t* p = rgb.data() + (size_t(height - 1 - y) * width + x) * 3;
          ASSERT_EQ((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2], c) << "x " << x << " y " << y;
        }
      }
    }
  }
}

TEST(SnapshotPixels, InPlaceThirtyTwoBitRunEqualsAConversionIntoAFreshBuffer) {
  // Working in place must never read a byte it has already overwritten.
  std::mt19937 rng(7);
  for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(17), size_t(1920) * 1080 + 3}) {
    std::vector<uint8_t> pixels(count * 4 + 4);
    for (auto& b : pixels) b = uint8_t(rng());
    std::vector<uint8_t> expected(count * 3);
    for (size_t k = 0; k < count; ++k) {
      expected[3 * k] = pixels[4 * k + 2];
      expected[3 * k + 1] = pixels[4 * k + 1];
      expected[3 * k + 2] = pixels[4 * k];
    }
    convert_bgrx_to_rgb_in_place(pixels.data(), count);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), pixels.begin())) << count << " pixels";
  }
}

TEST(SnapshotPixels, BufferHoldsOneSpareRowAndRefusesSizesBeyondMemory) {
  BitmapDescription d;
  d.width = 1920, d.height = 1080, d.bits_per_pixel = 32, d.bytes_per_row = 1920 * 4;
  EXPECT_EQ(snapshot_buffer_size(d), size_t(1081) * 1920 * 4);
  d.bits_per_pixel = 64, d.bytes_per_row = 1920 * 8;  // rows would not fit the usual size
  EXPECT_EQ(snapshot_buffer_size(d), size_t(1080) * 1920 * 8);
  d.width = 0x7FFFFFFF, d.height = 0x7FFFFFFF, d.bits_per_pixel = 32, d.bytes_per_row = 0x7FFFFFFC;
  EXPECT_EQ(snapshot_buffer_size(d), 0u);
  d.width = 0;
  EXPECT_EQ(snapshot_buffer_size(d), 0u);
}

class SnapshotEncoder : public testing::Test {
 protected:
  ScopedWorkDir dir_;
};

// A screen of solid 16x16 blocks, so that JPEG keeps the colours close.
std::vector<uint32_t> block_pattern(int width, int height) {
  const uint32_t palette[] = {0xF80000, 0x00F800, 0x0000F8, 0xF8F800, 0x00F8F8, 0xF800F8, 0xF8F8F8, 0x000000};
  std::vector<uint32_t> colours(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) colours[size_t(y) * width + x] = palette[((y / 16) * 3 + (x / 16)) % 8];
  return colours;
}

TEST_F(SnapshotEncoder, TopScreenRowIsTheFirstImageRowAtEveryDepth) {
  const int width = 80, height = 48;
  const auto colours = block_pattern(width, height);
  std::vector<uint8_t> first_file;
  for (uint16_t bpp : {32, 24, 16}) {
    SCOPED_TRACE(testing::Message() << bpp << " bits");
    FakeScreen screen(width, height, bpp, make_dib(width, height, bpp, colours));
    ASSERT_EQ(write_bitmap_jpeg(screen), 1);
    const DecodedJpeg jpeg = decode_jpeg_file(SNAPSHOT_FILE_NAME);
    ASSERT_TRUE(jpeg.ok);
    EXPECT_EQ(jpeg.width, width);
    EXPECT_EQ(jpeg.height, height);
    for (int y = 8; y < height; y += 16)
      for (int x = 8; x < width; x += 16)
        EXPECT_TRUE(colour_near(jpeg.at(x, y), colours[size_t(y) * width + x], 12))
            << "block at " << x << "," << y << " is " << std::hex << jpeg.at(x, y);
    // The colours are exact in all three depths, so the RGB rows and hence
    // the compressed bytes must be the same.
    const std::vector<uint8_t> file = read_whole_file(SNAPSHOT_FILE_NAME);
    if (first_file.empty()) first_file = file;
    EXPECT_TRUE(file == first_file) << "file differs from the 32-bit one";
  }
}

// What a grabber keeps (a GDI DIB section bottom-up, an X image top-down with
// its own line length) must give the file that GetDIBits' rows of the same
// pixels give, byte for byte.
TEST_F(SnapshotEncoder, AGrabWritesTheSameFileAsTheDibOfTheSamePixels) {
  const int width = 37, height = 23;  // odd: rows of 24 and 16 bits need padding
  for (uint16_t bpp : {32, 24, 16}) {
    SCOPED_TRACE(testing::Message() << bpp << " bits");
    const auto colours = random_colours(size_t(width) * height, bpp, bpp == 16);
    const std::vector<uint8_t> dib = make_dib(width, height, bpp, colours);
    FakeScreen screen(width, height, bpp, dib);
    ASSERT_EQ(write_bitmap_jpeg(screen), 1);
    const std::vector<uint8_t> expected = read_whole_file(SNAPSHOT_FILE_NAME);

    const size_t stride = dib_row_stride(FakeScreen::device_bytes_per_row(width, bpp));
    ScreenImage bottom_up;
    bottom_up.width = width;
    bottom_up.height = height;
    bottom_up.bits_per_pixel = bpp;
    bottom_up.first_row = dib.data() + (height - 1) * stride;
    bottom_up.row_step = -ptrdiff_t(stride);

    const size_t line = stride + 12;  // longer lines than the DIB's
    std::vector<uint8_t> top_down_rows(line * height, 0x77);
    for (int y = 0; y < height; ++y)
      std::memcpy(&top_down_rows[y * line], bottom_up.row(y), stride);
    ScreenImage top_down = bottom_up;
    top_down.first_row = top_down_rows.data();
    top_down.row_step = ptrdiff_t(line);

    for (const ScreenImage& image : {bottom_up, top_down}) {
      GrabbedBitmap grab(image);
      ASSERT_EQ(write_bitmap_jpeg(grab), 1);
      EXPECT_TRUE(read_whole_file(SNAPSHOT_FILE_NAME) == expected)
          << (image.row_step < 0 ? "bottom-up" : "top-down") << " rows give another file";
    }
  }
  // A palette display is refused as GDI's is: the file stays.
  ScreenImage palette;
  palette.width = width;
  palette.height = height;
  palette.bits_per_pixel = 8;
  const std::vector<uint8_t> before = read_whole_file(SNAPSHOT_FILE_NAME);
  GrabbedBitmap refused(palette);
  EXPECT_EQ(write_bitmap_jpeg(refused), 0);
  EXPECT_TRUE(read_whole_file(SNAPSHOT_FILE_NAME) == before);
}

// The pixel buffer is the same block from one snapshot to the next, a new
// one only when the screen's size changes, and none after release.
TEST(SnapshotBuffers, KeptBetweenSnapshotsOfOneSizeAndFreedAtRelease) {
  release_snapshot_buffers();
  const size_t full_hd = snapshot_buffer_size(BitmapDescription{1920, 1080, 7680, 1, 32});
  uint8_t* first = take_snapshot_buffer(full_hd);
  ASSERT_NE(first, nullptr);
  first[full_hd - 1] = 1;  // all of it is ours
  give_back_snapshot_buffer(first, full_hd);
  EXPECT_EQ(take_snapshot_buffer(full_hd), first);
  // The 16/24-bit scratch block is taken while the pixel buffer is out.
  uint8_t* scratch = take_snapshot_buffer(full_hd);
  EXPECT_NE(scratch, first);
  give_back_snapshot_buffer(scratch, full_hd);
  give_back_snapshot_buffer(first, full_hd);
  uint8_t* again = take_snapshot_buffer(full_hd);
  uint8_t* again_scratch = take_snapshot_buffer(full_hd);
  EXPECT_TRUE((again == first && again_scratch == scratch) || (again == scratch && again_scratch == first));
  give_back_snapshot_buffer(again, full_hd);
  give_back_snapshot_buffer(again_scratch, full_hd);
  release_snapshot_buffers();
}

TEST_F(SnapshotEncoder, BaselineQualityFiftyThreeComponentJfif) {
  FakeScreen screen = FakeScreen::from_rgb(33, 17, block_pattern(33, 17));
  ASSERT_EQ(write_bitmap_jpeg(screen), 1);
  const DecodedJpeg jpeg = decode_jpeg_file(SNAPSHOT_FILE_NAME);
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.components, 3);
  EXPECT_FALSE(jpeg.progressive);
  EXPECT_TRUE(jpeg.jfif);
  EXPECT_EQ(jpeg.h_samp[0], 2);
  EXPECT_EQ(jpeg.v_samp[0], 2);
  EXPECT_EQ(jpeg.h_samp[1], 1);
  // Quality 50 is the standard tables unscaled (natural order, first row).
  const uint16_t luma[] = {16, 11, 10, 16, 24, 40, 51, 61};
  const uint16_t chroma[] = {17, 18, 24, 47, 99, 99, 99, 99};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(jpeg.luma_quant[i], luma[i]) << i;
    EXPECT_EQ(jpeg.chroma_quant[i], chroma[i]) << i;
  }
}

TEST_F(SnapshotEncoder, RefusalsBeforeOpeningLeaveThePreviousFile) {
  const std::vector<uint8_t> old_file = {'o', 'l', 'd'};
  struct Case {
    const char* what;
    uint16_t bpp;
    bool describe_fails;
  };
  const Case cases[] = {{"8 bits", 8, false}, {"4 bits", 4, false}, {"1 bit", 1, false},
                        {"15 bits", 15, false}, {"no description", 32, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_whole_file(SNAPSHOT_FILE_NAME, old_file);
    FakeScreen screen(16, 16, c.bpp, std::vector<uint8_t>(16 * 16 * 4, 0x40));
    screen.fail_describe(c.describe_fails);
    EXPECT_EQ(write_bitmap_jpeg(screen), 0);
    EXPECT_EQ(read_whole_file(SNAPSHOT_FILE_NAME), old_file);
  }
  std::filesystem::remove(SNAPSHOT_FILE_NAME);
  FakeScreen palette(16, 16, 8, std::vector<uint8_t>(16 * 16, 1));
  EXPECT_EQ(write_bitmap_jpeg(palette), 0);
  EXPECT_FALSE(file_exists(SNAPSHOT_FILE_NAME));
}

TEST_F(SnapshotEncoder, FailuresAfterOpeningLeaveAnEmptyFileAndTheProcessRunning) {
  struct Case {
    const char* what;
    int width;
    bool read_fails;
  };
  // 70000 columns is past libjpeg's limit: a fatal error inside the library.
  const Case cases[] = {{"no rows copied", 16, true}, {"libjpeg error exit", 70000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_whole_file(SNAPSHOT_FILE_NAME, {'o', 'l', 'd'});
    FakeScreen screen(c.width, 1, 32, std::vector<uint8_t>(size_t(c.width) * 4, 0x40));
    screen.fail_read(c.read_fails);
    EXPECT_EQ(write_bitmap_jpeg(screen), 0);
    EXPECT_TRUE(file_exists(SNAPSHOT_FILE_NAME));
    EXPECT_TRUE(read_whole_file(SNAPSHOT_FILE_NAME).empty());
  }
  // The library is left in order: the next snapshot works.
  FakeScreen good = FakeScreen::from_rgb(16, 16, block_pattern(16, 16));
  EXPECT_EQ(write_bitmap_jpeg(good), 1);
  EXPECT_TRUE(decode_jpeg_file(SNAPSHOT_FILE_NAME).ok);
}

TEST_F(SnapshotEncoder, WriteErrorsAreSurvived) {
  FakeScreen screen = FakeScreen::from_rgb(64, 64, block_pattern(64, 64));
  // A snapshot that cannot take the place of the file: the folder stays and
  // the written picture is not left lying about.
  std::filesystem::create_directory(SNAPSHOT_FILE_NAME);
  EXPECT_EQ(write_bitmap_jpeg(screen), 0);
  EXPECT_TRUE(std::filesystem::is_directory(SNAPSHOT_FILE_NAME));
  EXPECT_FALSE(file_exists(SNAPSHOT_TEMP_FILE_NAME));
  std::filesystem::remove(SNAPSHOT_FILE_NAME);

  // A device that refuses every write: libjpeg's write error, raised when the
  // compressed bytes are flushed. Where the system has no such device (Wine
  // sees no /dev), the too-large image above stands for libjpeg's errors.
  std::error_code ec;
  std::filesystem::create_symlink("/dev/full", SNAPSHOT_TEMP_FILE_NAME, ec);
  if (!ec && std::filesystem::exists("/dev/full")) {
    write_whole_file(SNAPSHOT_FILE_NAME, {'o', 'l', 'd'});
    EXPECT_EQ(write_bitmap_jpeg(screen), 0);
    EXPECT_TRUE(read_whole_file(SNAPSHOT_FILE_NAME).empty());
    EXPECT_FALSE(std::filesystem::is_symlink(SNAPSHOT_FILE_NAME));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(SNAPSHOT_TEMP_FILE_NAME)));
  }
  EXPECT_EQ(write_bitmap_jpeg(screen), 1);
  EXPECT_TRUE(decode_jpeg_file(SNAPSHOT_FILE_NAME).ok);
  EXPECT_FALSE(file_exists(SNAPSHOT_TEMP_FILE_NAME));
}

// Reads the snapshot file at the moment the encoder asks for the screen's
// rows, that is in the middle of writing a snapshot, as a chunk request of
// another channel or program might.
class ReadDuringWrite : public SnapshotBitmap {
 public:
  explicit ReadDuringWrite(FakeScreen& screen) : screen_(screen) {}
  bool describe(BitmapDescription* description) override { return screen_.describe(description); }
  int read_dib_rows(const BitmapDescription& description, uint8_t* destination, size_t capacity) override {
    seen = read_whole_file(SNAPSHOT_FILE_NAME);
    return screen_.read_dib_rows(description, destination, capacity);
  }
  std::vector<uint8_t> seen;

 private:
  FakeScreen& screen_;
};

TEST_F(SnapshotEncoder, AReaderDuringARewriteSeesTheWholeOldFileAndAfterItTheWholeNewOne) {
  FakeScreen first = FakeScreen::from_rgb(48, 32, block_pattern(48, 32));
  std::vector<uint32_t> inverted = block_pattern(48, 32);
  for (auto& c : inverted) c ^= 0xFFFFFF;
  FakeScreen second = FakeScreen::from_rgb(48, 32, inverted);
  ASSERT_EQ(write_bitmap_jpeg(second), 1);
  const std::vector<uint8_t> second_file = read_whole_file(SNAPSHOT_FILE_NAME);
  ASSERT_EQ(write_bitmap_jpeg(first), 1);
  const std::vector<uint8_t> first_file = read_whole_file(SNAPSHOT_FILE_NAME);
  ASSERT_NE(first_file, second_file);

  ReadDuringWrite rewrite(second);
  EXPECT_EQ(write_bitmap_jpeg(rewrite), 1);
  EXPECT_EQ(rewrite.seen, first_file) << "a reader saw " << rewrite.seen.size() << " bytes";
  EXPECT_EQ(read_whole_file(SNAPSHOT_FILE_NAME), second_file);
  EXPECT_FALSE(file_exists(SNAPSHOT_TEMP_FILE_NAME));

  // A snapshot that fails half-way: the old file stays whole until the empty
  // one takes its place.
  second.fail_read(true);
  ReadDuringWrite failing(second);
  EXPECT_EQ(write_bitmap_jpeg(failing), 0);
  EXPECT_EQ(failing.seen, second_file);
  EXPECT_TRUE(file_exists(SNAPSHOT_FILE_NAME));
  EXPECT_TRUE(read_whole_file(SNAPSHOT_FILE_NAME).empty());
  EXPECT_FALSE(file_exists(SNAPSHOT_TEMP_FILE_NAME));
}

TEST_F(SnapshotEncoder, ReadersWhileSnapshotsFollowEachOtherSeeOnlyWholeFiles) {
  std::vector<uint32_t> inverted = block_pattern(64, 48);
  for (auto& c : inverted) c ^= 0xFFFFFF;
  FakeScreen screens[2] = {FakeScreen::from_rgb(64, 48, block_pattern(64, 48)),
                           FakeScreen::from_rgb(64, 48, inverted)};
  std::vector<uint8_t> files[2];
  for (int k : {1, 0}) {
    ASSERT_EQ(write_bitmap_jpeg(screens[k]), 1);
    files[k] = read_whole_file(SNAPSHOT_FILE_NAME);
  }

  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Windows refuses to replace a file that the reader holds open at that
    // moment: such a snapshot fails and the old file stays, which is whole too.
    for (int i = 0; i < 60; ++i) write_bitmap_jpeg(screens[(i + 1) % 2]);
    done = true;
  });
  int reads = 0, torn = 0;
  while (!done) {
    const std::vector<uint8_t> seen = read_whole_file(SNAPSHOT_FILE_NAME);
    // Under Wine an open at the very moment of the replacement can fail (the
    // file is never empty otherwise): no bytes were read, none were torn.
    if (seen.empty()) continue;
    ++reads;
    if (seen != files[0] && seen != files[1]) ++torn;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
