// A tn3270 session on a scripted host on 127.0.0.1, and the bytes such a host sends and expects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "scripted_host.h"
#include "zel.h"

namespace zel::test {

inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Telnet and 3270 bytes as the host writes them.
inline const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE",
                         SB = "\xFA", SE = "\xF0", EOR = "\xFF\xEF";
inline const std::string TTYPE = "\x18", BINARY = std::string(1, '\0'), ENDREC = "\x19";
inline const std::string W = "\xF1", EW = "\xF5", WCC = "\xC3", SF = "\x1D", IC = "\x13";
inline const std::string QUIET = "\x04";

// EBCDIC of plain letters, digits and spaces, enough for the hosts of these tests.
inline std::string ebc(const std::string& ascii) {
  std::string s;
  for (char c : ascii) {
    if (c >= 'A' && c <= 'I')
      s.push_back(static_cast<char>(0xC1 + (c - 'A')));
    else if (c >= 'J' && c <= 'R')
      s.push_back(static_cast<char>(0xD1 + (c - 'J')));
    else if (c >= 'S' && c <= 'Z')
      s.push_back(static_cast<char>(0xE2 + (c - 'S')));
    else if (c >= '0' && c <= '9')
      s.push_back(static_cast<char>(0xF0 + (c - '0')));
    else
      s.push_back('\x40');
  }
  return s;
}

// The 12-bit code of a buffer address, from the published table.
inline std::string address(int a) {
  static const uint8_t code[64] = {0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A,
                                   0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5,
                                   0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60,
                                   0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B,
                                   0x6C, 0x6D, 0x6E, 0x6F, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6,
                                   0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
  return bytes({code[(a / 64) % 64], code[a % 64]});
}
inline std::string sba(int a) {
  return "\x11" + address(a);
}

// The input record of `text` (already EBCDIC) with attention key `key` at `cursor`.
inline std::string inputRecord(int key, int cursor, const std::string& text) {
  return bytes({key}) + address(cursor) + "\x11" + address(cursor) + text + EOR;
}

// A 3270 session on a scripted host, closed at the end of the test.
struct Tn3270Session {
  ScriptedHost host;
  HZEL hzel;
  explicit Tn3270Session(int32_t model = 2) : hzel(zel3270("127.0.0.1", host.port(), model)) {
    EXPECT_NE(hzel, 0u);
    EXPECT_NE(hzel, 66u);
    EXPECT_TRUE(host.accept());
  }
  ~Tn3270Session() { zelclose(hzel); }
  Tn3270Session(const Tn3270Session&) = delete;
  Tn3270Session& operator=(const Tn3270Session&) = delete;

  // The next line, or "<n>" for a result n of zelgets that is no line.
  std::string next() {
    std::string buffer(300, '\0');
    const int32_t n = zelgets(hzel, buffer.data(), static_cast<int32_t>(buffer.size()));
    return n > 0 ? buffer.substr(0, static_cast<size_t>(n)) : "<" + std::to_string(n) + ">";
  }
  int32_t put(const std::string& line) {
    return zelputs(hzel, line.data(), static_cast<int32_t>(line.size()));
  }
};

}  // namespace zel::test
