// Helpers shared by the picture tests: a private working directory (the
// snapshot file name is relative), whole-file I/O and a libjpeg decoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Makes a fresh temporary directory the current directory for its lifetime.
class ScopedWorkDir {
 public:
  ScopedWorkDir();
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

bool file_exists(const std::string& name);
std::vector<uint8_t> read_whole_file(const std::string& name);
void write_whole_file(const std::string& name, const std::vector<uint8_t>& bytes);

struct DecodedJpeg {
  bool ok = false;
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
  bool jfif = false;
  int h_samp[3] = {0, 0, 0};
  int v_samp[3] = {0, 0, 0};
  uint16_t luma_quant[64] = {};    // natural order
  uint16_t chroma_quant[64] = {};  // natural order
  std::vector<uint8_t> rgb;        // top row first, 3 bytes a pixel

  // Colour at (x, y), 0xRRGGBB.
  uint32_t at(int x, int y) const;
};

// Decodes a JPEG file with libjpeg; ok is false when libjpeg rejects it.
DecodedJpeg decode_jpeg_file(const std::string& name);

// True when every channel of a and b (0xRRGGBB) differs by at most `tolerance`.
bool colour_near(uint32_t a, uint32_t b, int tolerance);

// The known screen the capture tests paint: top-left and top-right quarters
// and the bottom half, each one colour (0xRRGGBB).
constexpr uint32_t kKnownTopLeft = 0x30C820;
constexpr uint32_t kKnownTopRight = 0xC83020;
constexpr uint32_t kKnownBottom = 0x2048E0;

// Checks that a decoded snapshot is the known screen of w x h pixels, upright.
void expect_known_screen(const DecodedJpeg& jpeg, int w, int h);
