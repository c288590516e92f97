// Bytes of host records for the tests of the 3270 internals, built with the library's own code
// tables (the wire tests' scripted host keeps tables of its own).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "codes3270.h"

namespace zel::test {

inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// EBCDIC of 7-bit ASCII text, through the table the sender uses.
inline std::string ebc(const std::string& ascii) {
  std::string s;
  for (char c : ascii) s.push_back(static_cast<char>(asc_ebc[static_cast<uint8_t>(c) & 0x7F]));
  return s;
}

// The 12-bit code of a buffer address, and Set Buffer Address to it.
inline std::string address(int a) {
  return bytes({CIABuffer[(a / 64) & 0x3F], CIABuffer[a % 64]});
}
inline std::string sba(int a) {
  return "\x11" + address(a);
}

}  // namespace zel::test
