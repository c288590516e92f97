// The terminal's answer to a Read Partition Query: query replies that describe a 3278 of a
// given model, so that a host learns its screen sizes without waiting for a timeout.
#pragma once

#include <cstdint>
#include <span>

namespace zel {

// The whole inbound record, from the structured-field AID (0x88) to IAC EOR: Summary, Usable
// Area (the model's alternate screen, 12- and 14-bit addresses) and Implicit Partition (the
// 24x80 default and the alternate size). Models other than 3 to 5 are taken as 2. The bytes are
// static; no byte of a reply is 0xFF, so nothing needs doubling.
std::span<const uint8_t> queryReply(int32_t model);

}  // namespace zel
