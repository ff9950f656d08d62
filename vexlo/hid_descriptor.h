// Reads a HID report descriptor the way HidP_GetCaps sums up a top-level
// collection: its usage page and usage and the byte lengths of its largest
// input, output and feature reports (report id byte included).
#ifndef VEXLO_HID_DESCRIPTOR_H
#define VEXLO_HID_DESCRIPTOR_H

#include <cstddef>
#include <cstdint>

#include "hid_backend.h"

namespace vexlo {

// Describes the first top-level collection; false when the descriptor is
// malformed or has none.
bool ParseReportDescriptor(const uint8_t* data, size_t size, HidCaps& caps);

}  // namespace vexlo

#endif  // VEXLO_HID_DESCRIPTOR_H
