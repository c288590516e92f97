// Looking up the host code pages by name and their characters by code.
#include "code_pages.h"

#include <strings.h>

#include <string>

namespace zel {

const CodePage* findCodePage(std::string_view name) {
  std::string wanted(name);
  if (wanted.size() < 2 || strncasecmp(wanted.c_str(), "cp", 2) != 0) wanted = "cp" + wanted;
  for (const CodePage& page : kCodePages) {
    if (strcasecmp(page.name, wanted.c_str()) == 0) return &page;
  }
  return nullptr;
}

uint8_t codeOf(const CodePage& page, char32_t character) {
  // 191 comparisons a character: typing a line of a screen costs microseconds, and a table of
  // the other direction per page would cost more memory than it saves time.
  if (character == 0) return 0;
  for (int code = 0x41; code <= 0xFE; ++code) {
    if (page.unicode[code] == character) return static_cast<uint8_t>(code);
  }
  return 0;
}

}  // namespace zel
