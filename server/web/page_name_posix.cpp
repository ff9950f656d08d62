#include "page_name.h"

#include <iconv.h>

int encode_narrow(uint32_t code_point, char (&out)[4]) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  // One conversion per character: a character GBK lacks costs only itself.
  iconv_t cd = iconv_open("GBK", "UTF-32LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  unsigned char in[4] = {static_cast<unsigned char>(code_point), static_cast<unsigned char>(code_point >> 8),
                         static_cast<unsigned char>(code_point >> 16), 0};
  char* in_p = reinterpret_cast<char*>(in);
  size_t in_left = sizeof in;
  char* out_p = out;
  size_t out_left = sizeof out;
  size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || in_left != 0) return 0;
  return static_cast<int>(sizeof out - out_left);
}
