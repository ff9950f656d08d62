// A message body: body_to_host, the dispatcher with recording handlers, and
// body_to_network back.
//
// Input: the body's wire bytes (the fuzzer keeps them to at most 1044).
//
// Checked, on the 1044-byte buffer the channels use: the host form holds the
// fields each message kind is read by (key code and flags, the two pad pairs,
// the picture op with its offset left big-endian, the three words of type 2);
// exactly the handler of the body's type runs, on the byte after the type;
// only type 6 asks for a reply; converting back gives the received bytes.
// Also on a buffer of exactly the body's length: both conversions stay inside
// it and give the bytes back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dispatcher.h"
#include "fuzz_support.h"
#include "wire.h"

namespace {

struct Call {
  uint16_t type = 0;
  const uint8_t* payload = nullptr;
  int count = 0;
};
Call g_call;

template <uint16_t Type>
void record(uint8_t* payload) {
  g_call.type = Type;
  g_call.payload = payload;
  ++g_call.count;
}

template <typename T>
T host_at(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_program_sinks();
  set_message_handler(MSG_TYPE_KEY, record<MSG_TYPE_KEY>);
  set_message_handler(MSG_TYPE_PAD, record<MSG_TYPE_PAD>);
  set_message_handler(MSG_TYPE_PICTURE, record<MSG_TYPE_PICTURE>);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MAX_BODY_LENGTH) return 0;

  std::vector<uint8_t> wire(MAX_BODY_LENGTH, 0);
  std::memcpy(wire.data(), data, size);
  std::vector<uint8_t> body = wire;

  body_to_host(body.data());
  const uint16_t type = host_at<uint16_t>(body.data());
  FUZZ_CHECK(type == load_be16(wire.data()));
  const uint8_t* w = wire.data();
  const uint8_t* p = body.data() + 2;
  switch (type) {
    case MSG_TYPE_WORDS:
      for (int i = 0; i < 3; ++i) FUZZ_CHECK(host_at<uint32_t>(p + 4 * i) == load_be32(w + 2 + 4 * i));
      break;
    case MSG_TYPE_KEY: {
      auto key = host_at<KeyMessagePayload>(p);
      FUZZ_CHECK(key.keyCode == load_be16(w + 2) && key.keyFlags == load_be32(w + 4));
      break;
    }
    case MSG_TYPE_PAD: {
      auto pad = host_at<PadMessagePayload>(p);
      FUZZ_CHECK(pad.index2 == load_be16(w + 2) && pad.index1 == load_be16(w + 4));
      FUZZ_CHECK(pad.value2 == load_be16(w + 6) && pad.value1 == load_be16(w + 8));
      break;
    }
    case MSG_TYPE_PICTURE:
      FUZZ_CHECK(host_at<uint16_t>(p) == load_be16(w + 2));
      FUZZ_CHECK(std::memcmp(p + 2, w + 4, MAX_BODY_LENGTH - 4) == 0);  // offset and data as sent
      break;
    default:
      FUZZ_CHECK(std::memcmp(p, w + 2, MAX_BODY_LENGTH - 2) == 0);
      break;
  }

  g_call = Call{};
  const int32_t reply = dispatch_message_body(body.data());
  FUZZ_CHECK(reply == (type == MSG_TYPE_PICTURE ? 1 : 0));
  if (type == MSG_TYPE_KEY || type == MSG_TYPE_PAD || type == MSG_TYPE_PICTURE) {
    FUZZ_CHECK(g_call.count == 1 && g_call.type == type && g_call.payload == body.data() + 2);
  } else {
    FUZZ_CHECK(g_call.count == 0);
  }

  body_to_network(body.data());
  FUZZ_CHECK(body == wire);

  // A buffer no longer than the body: units past its end are left alone.
  std::vector<uint8_t> exact(data, data + size);
  exact.shrink_to_fit();
  body_to_host(exact.data(), exact.size());
  body_to_network(exact.data(), exact.size());
  FUZZ_CHECK(size == 0 || std::memcmp(exact.data(), data, size) == 0);
  return 0;
}
