// The attention keys of a 3270 keyboard and the identifier (AID) byte each one sends.
#pragma once

#include <array>
#include <cstdint>

namespace zel {

inline constexpr uint8_t kAidNone = 0x60;  // a read reply no key caused
inline constexpr uint8_t kAidEnter = 0x7D;
inline constexpr uint8_t kAidClear = 0x6D;
inline constexpr uint8_t kAidPa1 = 0x6C;
inline constexpr uint8_t kAidPa2 = 0x6E;
inline constexpr uint8_t kAidPa3 = 0x6B;
inline constexpr uint8_t kAidStructuredField = 0x88;  // the query reply
// Test Request: what SYSREQ sends on a session without TN3270E's SYSREQ function.
inline constexpr uint8_t kAidTestRequest = 0xF0;

// PF1 to PF24, in order.
inline constexpr std::array<uint8_t, 24> kAidPf = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
                                                   0xF9, 0x7A, 0x7B, 0x7C, 0xC1, 0xC2, 0xC3, 0xC4,
                                                   0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C};

// ENTER, CLEAR, PA1 to PA3 and PF1 to PF24: the keys an operator can press.
constexpr bool isAttentionKey(uint8_t aid) {
  if (aid == kAidEnter || aid == kAidClear || aid == kAidPa1 || aid == kAidPa2 || aid == kAidPa3) {
    return true;
  }
  for (uint8_t pf : kAidPf) {
    if (pf == aid) return true;
  }
  return false;
}

// The keys whose record is the identifier alone (a short read): no cursor, no fields.
constexpr bool isShortRead(uint8_t aid) {
  return aid == kAidClear || aid == kAidPa1 || aid == kAidPa2 || aid == kAidPa3 ||
         aid == kAidTestRequest;
}

}  // namespace zel
