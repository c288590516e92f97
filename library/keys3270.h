// The attention keys of a 3270 keyboard and the identifier (AID) byte each one sends: the one
// table the library, the wire trace and tzel read them from.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

struct AttentionKey {
  std::string_view name;  // as the keyboard labels it, in capitals
  uint8_t aid;
};

// ENTER, CLEAR, PA1 to PA3 and PF1 to PF24 (in this order): the keys an operator can press.
inline constexpr std::array<AttentionKey, 29> kAttentionKeys{{
    {"ENTER", kAidEnter}, {"CLEAR", kAidClear}, {"PA1", kAidPa1}, {"PA2", kAidPa2},
    {"PA3", kAidPa3},     {"PF1", 0xF1},        {"PF2", 0xF2},    {"PF3", 0xF3},
    {"PF4", 0xF4},        {"PF5", 0xF5},        {"PF6", 0xF6},    {"PF7", 0xF7},
    {"PF8", 0xF8},        {"PF9", 0xF9},        {"PF10", 0x7A},   {"PF11", 0x7B},
    {"PF12", 0x7C},       {"PF13", 0xC1},       {"PF14", 0xC2},   {"PF15", 0xC3},
    {"PF16", 0xC4},       {"PF17", 0xC5},       {"PF18", 0xC6},   {"PF19", 0xC7},
    {"PF20", 0xC8},       {"PF21", 0xC9},       {"PF22", 0x4A},   {"PF23", 0x4B},
    {"PF24", 0x4C},
}};
// Where PF1 stands in kAttentionKeys; PFn is at kFirstPf + n - 1.
inline constexpr size_t kFirstPf = 5;

// The key that sends `aid`, or null when no key does.
constexpr const AttentionKey* attentionKey(uint8_t aid) {
  for (const AttentionKey& key : kAttentionKeys) {
    if (key.aid == aid) return &key;
  }
  return nullptr;
}

constexpr bool isAttentionKey(uint8_t aid) {
  return attentionKey(aid) != nullptr;
}

// The keys whose record is the identifier alone (a short read): no cursor, no fields.
constexpr bool isShortRead(uint8_t aid) {
  return aid == kAidClear || aid == kAidPa1 || aid == kAidPa2 || aid == kAidPa3 ||
         aid == kAidTestRequest;
}

}  // namespace zel
