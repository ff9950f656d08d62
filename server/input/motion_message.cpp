#include "motion_message.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

constexpr char kWord[] = "motion";
constexpr size_t kWordLength = sizeof kWord - 1;
constexpr int kNumbers = 7;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the JSON number at the start of [p, end), or 0 when there is
// none: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
size_t json_number_length(const char* p, const char* end) {
  const char* q = p;
  if (q < end && *q == '-') ++q;
  if (q >= end || !is_digit(*q)) return 0;
  if (*q == '0') {
    ++q;
  } else {
    while (q < end && is_digit(*q)) ++q;
  }
  if (q < end && *q == '.') {
    ++q;
    if (q >= end || !is_digit(*q)) return 0;
    while (q < end && is_digit(*q)) ++q;
  }
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (q >= end || !is_digit(*q)) return 0;
    while (q < end && is_digit(*q)) ++q;
  }
  return static_cast<size_t>(q - p);
}

// One number that runs to the next space or the end; from_chars is
// locale-independent, unlike strtod.
bool read_number(const char*& p, const char* end, double* value) {
  const size_t n = json_number_length(p, end);
  if (n == 0) return false;
  const char* after = p + n;
  if (after < end && *after != ' ') return false;
  const auto result = std::from_chars(p, after, *value);
  if (result.ec != std::errc() || result.ptr != after || !std::isfinite(*value)) return false;
  p = after;
  return true;
}

}  // namespace

bool parse_motion_message(const char* text, size_t length, MotionReading* reading) {
  if (text == nullptr || length > MOTION_MESSAGE_MAX_BYTES || length < kWordLength) return false;
  if (std::memcmp(text, kWord, kWordLength) != 0) return false;
  const char* p = text + kWordLength;
  const char* const end = text + length;
  double numbers[kNumbers];
  for (double& number : numbers) {
    if (p >= end || *p != ' ') return false;
    ++p;
    if (!read_number(p, end, &number)) return false;
  }
  if (p != end) return false;

  if (!(numbers[0] >= 0 && numbers[0] < MOTION_TIME_LIMIT_MS)) return false;
  for (int i = 1; i <= 3; ++i)
    if (std::fabs(numbers[i]) > MOTION_ACCEL_LIMIT) return false;
  for (int i = 4; i <= 6; ++i)
    if (std::fabs(numbers[i]) > MOTION_ROTATION_LIMIT) return false;

  reading->timeMs = numbers[0];
  for (int i = 0; i < 3; ++i) {
    reading->accel[i] = numbers[1 + i];
    reading->rotation[i] = numbers[4 + i];
  }
  return true;
}
