/*
 * Walks a HID report descriptor item by item and sums up its first top-level collection. Global
 * items set a running state that Push and Pop save and restore, local items describe the next main
 * item, and main items open or close collections or add bits to a report. The bits are totalled
 * per kind and report id, and ByteLength turns the largest total of each kind into bytes at the
 * end.
 */
#include "hid_descriptor.h"

#include <array>

namespace vexlo {
namespace {

struct GlobalItems {
  uint32_t usagePage = 0;
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint32_t reportId = 0;
};

enum ReportKind { kInput, kOutput, kFeature, kKinds };

// Bits per report id and kind, and whether a kind occurs at all.
struct ReportBits {
  std::array<std::array<uint64_t, 256>, kKinds> bits{};
  std::array<bool, kKinds> present{};

  // Rounds the longest report up to whole bytes and adds one for the id, which is counted even
  // when the descriptor uses no ids: 60 bits give 8 + 1 = 9. A kind that never occurs gives 0, and
  // larger results are capped at 0xFFFF.
  uint16_t ByteLength(ReportKind kind) const {
    if (!present[kind]) return 0;
    uint64_t most = 0;
    for (uint64_t b : bits[kind]) most = b > most ? b : most;
    const uint64_t bytes = (most + 7) / 8 + 1;
    return static_cast<uint16_t>(bytes > 0xFFFF ? 0xFFFF : bytes);
  }
};

}  // namespace

bool ParseReportDescriptor(const uint8_t* data, size_t size, HidCaps& caps) {
  GlobalItems global;
  std::array<GlobalItems, 8> stack;
  size_t stackDepth = 0;
  bool haveUsage = false;
  uint32_t usage = 0;      // first usage of the pending main item
  bool usageHasPage = false;
  int depth = 0;
  bool collectionSeen = false;
  ReportBits reports;
  HidCaps result;

  size_t i = 0;
  while (i < size) {
    const uint8_t prefix = data[i];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (i + 2 >= size) return false;
      i += 3 + data[i + 1];
      continue;
    }
    // The low two bits code the data size as 0, 1, 2 or 4 bytes. For example, 0x95 0x08 has one
    // data byte, type 1 and tag 9, which sets the report count to 8.
    const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    if (i + 1 + n > size) return false;
    uint32_t value = 0;
    for (size_t k = 0; k < n; ++k) value |= static_cast<uint32_t>(data[i + 1 + k]) << (8 * k);
    i += 1 + n;

    if (type == 0) {  // main
      if (tag == 0xA) {  // Collection
        if (depth == 0) {
          if (collectionSeen) break;  // a second top-level collection
          collectionSeen = true;
          // A four-byte usage carries its own page in the upper half: 0x00010004 is page 1, usage
          // 4. Shorter ones take the page in force at the Collection item.
          result.usagePage = static_cast<uint16_t>(usageHasPage ? usage >> 16 : global.usagePage);
          result.usage = static_cast<uint16_t>(usage & 0xFFFF);
        }
        ++depth;
      } else if (tag == 0xC) {  // End Collection
        if (depth == 0) return false;
        // The first top-level collection is complete, so whatever follows it is not parsed.
        if (--depth == 0) break;
      } else if (tag == 0x8 || tag == 0x9 || tag == 0xB) {  // Input, Output, Feature
        if (depth > 0) {
          const ReportKind kind = tag == 0x8 ? kInput : tag == 0x9 ? kOutput : kFeature;
          reports.present[kind] = true;
          uint64_t& bits = reports.bits[kind][global.reportId & 0xFF];
          // Adds up because fields of one report may be spread over several main items.
          bits += static_cast<uint64_t>(global.reportSize) * global.reportCount;
        }
      }
      // Local items hold for one main item only, so the usage must not leak into the next.
      haveUsage = false;
      usageHasPage = false;
      usage = 0;
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x0: global.usagePage = value; break;
        case 0x7: global.reportSize = value; break;
        case 0x8: global.reportId = value; break;
        case 0x9: global.reportCount = value; break;
        case 0xA:
          if (stackDepth == stack.size()) return false;
          stack[stackDepth++] = global;
          break;
        case 0xB:
          if (stackDepth == 0) return false;
          global = stack[--stackDepth];
          break;
        default: break;
      }
    } else if (type == 2) {  // local
      if (tag == 0x0 && !haveUsage) {
        haveUsage = true;
        usage = value;
        usageHasPage = n == 4;
      }
    }
  }
  if (!collectionSeen) return false;
  result.inputReportByteLength = reports.ByteLength(kInput);
  result.outputReportByteLength = reports.ByteLength(kOutput);
  result.featureReportByteLength = reports.ByteLength(kFeature);
  // Written only on success; a false return leaves the caller's `caps` as it was.
  caps = result;
  return true;
}

}  // namespace vexlo
