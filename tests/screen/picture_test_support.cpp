/*
 * Gives each picture test its own current directory, moves whole files in and out of memory, and
 * judges JPEG output by decoding it and probing pixels. decode_jpeg_file owns the file handle and
 * the result, while decode_into makes the libjpeg calls in a frame that a decoding error leaves by
 * longjmp. A decode that fails part way can leave the size fields filled in, so callers test ok
 * before they read a pixel.
 */
#include "picture_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <jpeglib.h>

namespace fs = std::filesystem;

ScopedWorkDir::ScopedWorkDir() : previous_(fs::current_path()) {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  // create_directory returns false when the directory already exists, so the loop draws another
  // name; other failures throw and end the constructor.
  for (;;) {
    dir_ = fs::temp_directory_path() /
           ("tavix-picture-" + std::to_string(seed()) + "-" + std::to_string(counter++));
    if (fs::create_directory(dir_)) break;
  }
  fs::current_path(dir_);
}

ScopedWorkDir::~ScopedWorkDir() {
  std::error_code ec;
  // Step out of the directory before deleting it; the error_code overloads keep a failed cleanup
  // from throwing out of the destructor.
  fs::current_path(previous_, ec);
  fs::remove_all(dir_, ec);
}

bool file_exists(const std::string& name) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(name, ec));
}

std::vector<uint8_t> read_whole_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

namespace {
struct DecodeErrors {
  // Must stay the first member: cinfo->err points here, and decode_error_exit casts that pointer
  // back to the whole DecodeErrors.
  jpeg_error_mgr standard;
  std::jmp_buf escape;
};
extern "C" void decode_error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<DecodeErrors*>(cinfo->err)->escape, 1);
}
extern "C" void decode_quiet(j_common_ptr, int) {}
}  // namespace

// No C++ objects with destructors in this frame: libjpeg may longjmp here.
static bool decode_into(FILE* file, DecodedJpeg* out) {
  jpeg_decompress_struct cinfo;
  DecodeErrors errors;
  cinfo.err = jpeg_std_error(&errors.standard);
  errors.standard.error_exit = decode_error_exit;
  errors.standard.emit_message = decode_quiet;
  // Errors raised by the calls below land here, because error_exit must not return to libjpeg.
  if (setjmp(errors.escape)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  out->width = int(cinfo.image_width);
  out->height = int(cinfo.image_height);
  out->components = cinfo.num_components;
  out->progressive = cinfo.progressive_mode;
  out->jfif = cinfo.saw_JFIF_marker;
  for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
    out->h_samp[c] = cinfo.comp_info[c].h_samp_factor;
    out->v_samp[c] = cinfo.comp_info[c].v_samp_factor;
  }
  for (int i = 0; i < 64; ++i) {
    // A picture without a second table, such as plain greyscale, leaves chroma_quant at its zeros.
    if (cinfo.quant_tbl_ptrs[0]) out->luma_quant[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
    if (cinfo.quant_tbl_ptrs[1]) out->chroma_quant[i] = cinfo.quant_tbl_ptrs[1]->quantval[i];
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->rgb.resize(size_t(out->width) * out->height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->rgb.data() + size_t(cinfo.output_scanline) * out->width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

DecodedJpeg decode_jpeg_file(const std::string& name) {
  DecodedJpeg out;
  FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) return out;
  out.rgb.reserve(1);  // allocated before libjpeg runs
  out.ok = decode_into(file, &out);
  std::fclose(file);
  return out;
}

uint32_t DecodedJpeg::at(int x, int y) const {
  // No bounds check. With a width of 200, (20, 60) starts at byte (60 * 200 + 20) * 3 = 36060.
  const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

bool colour_near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

void expect_known_screen(const DecodedJpeg& jpeg, int w, int h) {
  EXPECT_EQ(jpeg.width, w);
  EXPECT_EQ(jpeg.height, h);
  // Two probes per coloured area, one well inside and one 8 pixels from a corner, so a flipped or
  // mirrored picture fails.
  const struct {
    int x, y;
    uint32_t colour;
  } probes[] = {{w / 4, h / 4, kKnownTopLeft},      {8, 8, kKnownTopLeft},
                {3 * w / 4, h / 4, kKnownTopRight}, {w - 8, 8, kKnownTopRight},
                {w / 2, 3 * h / 4, kKnownBottom},   {8, h - 8, kKnownBottom}};
  for (const auto& p : probes)
    EXPECT_TRUE(colour_near(jpeg.at(p.x, p.y), p.colour, 12))
        << "at " << p.x << "," << p.y << ": " << std::hex << jpeg.at(p.x, p.y) << " not " << p.colour;
}
