// The single-byte host code pages a 3270 session can choose (the "codepage" setting): the
// character of each graphic code, for the screen and the rows, and the code of a character, for
// typing. The tables are made at build time from glibc's iconv (gen/make_code_pages.cpp, which
// says where they follow s3270 instead). Double-byte pages are not among them.
//
// A session without a chosen page keeps the built-in tables of codes3270.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zel {

struct CodePage {
  const char* name;  // "cp273"
  // The character of each code from 0x41 to 0xFE; 0 where the page has none (shown as a space).
  // The other codes are the same on every page (controls, the space, EO) and stay 0 here.
  std::array<char16_t, 256> unicode;
};

extern const std::array<CodePage, 29> kCodePages;

// The page of a name: "cp273" or "273", in any case; null for any other.
const CodePage* findCodePage(std::string_view name);

// The code of a character on the page, 0 when the page lacks it. A character the page has at
// two codes gets the lower.
uint8_t codeOf(const CodePage& page, char32_t character);

}  // namespace zel
