// Writes the code page tables of the library (code_pages_table.cpp) from the C library's iconv
// conversions, run at build time:
//
//   make_code_pages OUTPUT
//
// Each page's table gives the Unicode character of each graphic code 0x41 to 0xFE as glibc's
// converter of the same IBM page has it, 0 where it has none. Where the independent 3270 client
// s3270 (whose screens the tests compare against) shows a code as another character than glibc,
// the table follows s3270; kS3270Differs lists those codes, and nothing else is written by hand.
// Fails (status 1, no file) when a page's converter is missing or a character lies beyond
// U+FFFF.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The single-byte host code pages, by the name sessions choose them with and glibc's name.
struct Page {
  const char* name;
  const char* iconvName;
};
constexpr Page kPages[] = {
    {"cp037", "IBM037"},   {"cp273", "IBM273"},   {"cp275", "IBM275"},   {"cp277", "IBM277"},
    {"cp278", "IBM278"},   {"cp280", "IBM280"},   {"cp284", "IBM284"},   {"cp285", "IBM285"},
    {"cp297", "IBM297"},   {"cp424", "IBM424"},   {"cp500", "IBM500"},   {"cp803", "IBM803"},
    {"cp870", "IBM870"},   {"cp871", "IBM871"},   {"cp875", "IBM875"},   {"cp880", "IBM880"},
    {"cp1026", "IBM1026"}, {"cp1047", "IBM1047"}, {"cp1140", "IBM1140"}, {"cp1141", "IBM1141"},
    {"cp1142", "IBM1142"}, {"cp1143", "IBM1143"}, {"cp1144", "IBM1144"}, {"cp1145", "IBM1145"},
    {"cp1146", "IBM1146"}, {"cp1147", "IBM1147"}, {"cp1148", "IBM1148"}, {"cp1149", "IBM1149"},
    {"cp1160", "IBM1160"},
};

// The codes s3270 shows otherwise than glibc converts them.
struct Difference {
  const char* page;
  uint8_t code;
  char16_t s3270;
  char16_t glibc;  // checked, so that a change in glibc shows here
};
constexpr Difference kS3270Differs[] = {
    {"cp285", 0xA1, 0x00AF, 0x203E},  // macron, where glibc has the overline
    // Greek: s3270 has the two dialytika-tonos letters and the plain dialytika letters at
    // each other's codes.
    {"cp875", 0xB4, 0x0390, 0x03CA},
    {"cp875", 0xB8, 0x03B0, 0x03CB},
    {"cp875", 0xCC, 0x03CA, 0x0390},
    {"cp875", 0xCD, 0x03CB, 0x03B0},
};

constexpr int kFirstGraphic = 0x41;
constexpr int kLastGraphic = 0xFE;

// The page's characters of the graphic codes; false when iconv cannot convert from the page.
bool convert(const Page& page, std::array<uint32_t, 256>& table) {
  iconv_t cd = iconv_open("UTF-32LE", page.iconvName);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  table.fill(0);
  for (int code = kFirstGraphic; code <= kLastGraphic; ++code) {
    char in = static_cast<char>(code);
    std::array<unsigned char, 8> out{};
    char* inPointer = &in;
    size_t inLeft = 1;
    char* outPointer = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPointer, &inLeft, &outPointer, &outLeft) != static_cast<size_t>(-1) &&
        outLeft == out.size() - 4) {
      table[code] = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
    }
  }
  iconv_close(cd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_code_pages OUTPUT\n");
    return 2;
  }
  std::string text =
      "// Made by library/gen/make_code_pages.cpp from glibc's iconv at build time; do not edit.\n"
      "#include \"code_pages.h\"\n\nnamespace zel {\n\nconst std::array<CodePage, " +
      std::to_string(std::size(kPages)) + "> kCodePages = {{\n";
  for (const Page& page : kPages) {
    std::array<uint32_t, 256> table;
    if (!convert(page, table)) {
      std::fprintf(stderr, "make_code_pages: iconv cannot convert from %s\n", page.iconvName);
      return 1;
    }
    for (const Difference& d : kS3270Differs) {
      if (std::string(d.page) != page.name) continue;
      if (table[d.code] != d.glibc) {
        std::fprintf(stderr, "make_code_pages: %s 0x%02X is U+%04X in glibc, not U+%04X\n", d.page,
                     d.code, table[d.code], static_cast<unsigned>(d.glibc));
        return 1;
      }
      table[d.code] = d.s3270;
    }
    text += "    {\"" + std::string(page.name) + "\", {";
    for (int code = 0; code < 256; ++code) {
      if (table[code] > 0xFFFF) {
        std::fprintf(stderr, "make_code_pages: %s 0x%02X lies beyond U+FFFF\n", page.name, code);
        return 1;
      }
      char hex[16];
      std::snprintf(hex, sizeof hex, "%s0x%04X", code % 8 == 0 ? "\n        " : " ", table[code]);
      text += hex;
      text += code == 255 ? "" : ",";
    }
    text += "}},\n";
  }
  text += "}};\n\n}  // namespace zel\n";
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fputs(text.c_str(), out) < 0 || std::fclose(out) != 0) {
    std::fprintf(stderr, "make_code_pages: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
