// The trace's formatting: hex dumps, telnet commands and 3270 records named, lines described.
// Telnet commands and options are named as RFC 854 and the option RFCs (856, 857, 858, 885, 1091,
// 1073, 2355) name them; 3270 commands and attention keys as the IBM 3270 Data Stream
// Programmer's Reference (GA23-0059) does.
#include "trace_format.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "codes3270.h"
#include "keys3270.h"
#include "markers.h"
#include "telnet.h"

namespace zel::trace {

namespace {

using namespace telnet;

constexpr size_t kRowBytes = 16;
constexpr std::string_view kIndent = "    ";
constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint8_t b) {
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

bool printable(uint8_t b) {
  return b >= 0x20 && b < 0x7F;
}

// Text as C writes a string literal's contents: printable ASCII as it is, the rest as \xNN.
void appendEscaped(std::string& out, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    if (b == '\\' || b == '"') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (printable(b)) {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      appendHex(out, b);
    }
  }
}

void appendQuoted(std::string& out, std::span<const uint8_t> bytes) {
  out += '"';
  appendEscaped(out, bytes);
  out += '"';
}

char textOf(uint8_t b, Charset charset) {
  if (charset == Charset::Ascii) return printable(b) ? static_cast<char>(b) : '.';
  // The table shows every code without an ASCII counterpart as a space; only 0x40 is one.
  if (b == 0x40) return ' ';
  const uint8_t shown = ebc_asc[b];
  return shown != ' ' && printable(shown) ? static_cast<char>(shown) : '.';
}

bool isHidden(size_t index, std::span<const Hidden> hidden) {
  for (const Hidden& range : hidden) {
    if (index >= range.offset && index - range.offset < range.length) return true;
  }
  return false;
}

std::string_view optionName(uint8_t option) {
  switch (option) {
    case 0:
      return "BINARY";
    case 1:
      return "ECHO";
    case 3:
      return "SUPPRESS-GO-AHEAD";
    case 5:
      return "STATUS";
    case 6:
      return "TIMING-MARK";
    case 24:
      return "TERMINAL-TYPE";
    case 25:
      return "END-OF-RECORD";
    case 31:
      return "NAWS";
    case 32:
      return "TERMINAL-SPEED";
    case 33:
      return "TOGGLE-FLOW-CONTROL";
    case 34:
      return "LINEMODE";
    case 36:
      return "ENVIRON";
    case 39:
      return "NEW-ENVIRON";
    case 40:
      return "TN3270E";
    default:
      return {};
  }
}

void appendOption(std::string& out, uint8_t option) {
  const std::string_view name = optionName(option);
  if (name.empty()) {
    out += std::to_string(option);
  } else {
    out += name;
  }
}

std::string_view commandOf(uint8_t code) {
  switch (code) {
    case SE:
      return "SE";
    case DM:
      return "DM";
    case EC:
      return "EC";
    case EL:
      return "EL";
    case SB:
      return "SB";
    case WILL:
      return "WILL";
    case WONT:
      return "WONT";
    case DO:
      return "DO";
    case DONT:
      return "DONT";
    default:
      return commandName(code);
  }
}

// Names the sequence at bytes[at] (an IAC) into `out` and returns where the next one may start.
size_t nameSequence(std::string& out, std::span<const uint8_t> bytes, size_t at) {
  const size_t n = bytes.size();
  out += "IAC";
  if (at + 1 >= n) return n;
  const uint8_t code = bytes[at + 1];
  const std::string_view name = commandOf(code);
  out += ' ';
  if (name.empty()) {
    out += "0x";
    appendHex(out, code);
  } else {
    out += name;
  }
  if (code != WILL && code != WONT && code != DO && code != DONT && code != SB) return at + 2;
  if (at + 2 >= n) return n;
  out += ' ';
  appendOption(out, bytes[at + 2]);
  if (code != SB) return at + 3;

  // The subnegotiation's data up to IAC SE, IAC IAC standing for one 0xFF.
  std::string data;
  size_t i = at + 3;
  bool closed = false;
  while (i < n) {
    if (bytes[i] == IAC && i + 1 < n && bytes[i + 1] == IAC) {
      data += static_cast<char>(IAC);
      i += 2;
    } else if (bytes[i] == IAC && i + 1 < n && bytes[i + 1] == SE) {
      i += 2;
      closed = true;
      break;
    } else {
      data += static_cast<char>(bytes[i++]);
    }
  }
  std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (bytes[at + 2] == OPT_TERMINAL_TYPE && !rest.empty() && rest[0] <= TT_SEND) {
    out += rest[0] == TT_IS ? " IS" : " SEND";
    rest = rest.subspan(1);
  }
  if (!rest.empty()) {
    out += ' ';
    appendQuoted(out, rest);
  }
  if (closed) out += " IAC SE";
  return i;
}

std::string_view commandName3270(uint8_t code) {
  switch (code) {
    case 0x01:
    case 0xF1:
      return "Write";
    case 0x05:
    case 0xF5:
      return "Erase/Write";
    case 0x0D:
    case 0x7E:
      return "Erase/Write Alternate";
    case 0x02:
    case 0xF2:
      return "Read Buffer";
    case 0x06:
    case 0xF6:
      return "Read Modified";
    case 0x0E:
    case 0x6E:
      return "Read Modified All";
    case 0x0F:
    case 0x6F:
      return "Erase All Unprotected";
    case 0x11:
    case 0xF3:
      return "Write Structured Field";
    default:
      return {};
  }
}

std::string aidName(uint8_t code) {
  if (const AttentionKey* key = attentionKey(code)) return std::string(key->name);
  return code == kAidNone ? "no AID" : std::string();
}

// "and N more" after kNamedCommands names, as a list of names separated by ", ".
class NameList {
 public:
  void add(std::string_view name) {
    if (named_ == kNamedCommands) {
      ++more_;
      return;
    }
    if (named_++ != 0) text_ += ", ";
    text_ += name;
  }
  std::string text() const {
    return more_ == 0 ? text_ : text_ + " and " + std::to_string(more_) + " more";
  }

 private:
  std::string text_;
  size_t named_ = 0;
  size_t more_ = 0;
};

}  // namespace

std::string dump(std::span<const uint8_t> bytes, Charset charset, std::span<const Hidden> hidden) {
  std::string out;
  out.reserve((bytes.size() / kRowBytes + 1) * 80);
  for (size_t row = 0; row < bytes.size(); row += kRowBytes) {
    const size_t count = std::min(kRowBytes, bytes.size() - row);
    char offset[24];
    std::snprintf(offset, sizeof offset, "%04zx  ", row);
    out += kIndent;
    out += offset;
    std::string text;
    for (size_t i = 0; i < kRowBytes; ++i) {
      if (i == kRowBytes / 2) out += ' ';
      if (i >= count) {
        out += "   ";
        continue;
      }
      if (isHidden(row + i, hidden)) {
        out += "**";
        text += '*';
      } else {
        appendHex(out, bytes[row + i]);
        text += textOf(bytes[row + i], charset);
      }
      out += ' ';
    }
    out += " |";
    out += text;
    out += "|\n";
  }
  return out;
}

std::string telnetCommands(std::span<const uint8_t> bytes) {
  NameList names;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != IAC) {
      ++i;
    } else if (i + 1 < bytes.size() && bytes[i + 1] == IAC) {  // the data byte 0xFF
      i += 2;
    } else {
      std::string name;
      i = nameSequence(name, bytes, i);
      names.add(name);
    }
  }
  return names.text();
}

std::string records3270(std::span<const uint8_t> bytes, Direction direction, bool& atStart) {
  NameList names;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == IAC && (i + 1 == bytes.size() || bytes[i + 1] != IAC)) {
      if (i + 1 < bytes.size() && bytes[i + 1] == EOR) atStart = true;
      std::string name;
      i = nameSequence(name, bytes, i);
      names.add(name);
      continue;
    }
    if (atStart) {
      const uint8_t code = bytes[i];
      std::string name =
          direction == Direction::FromHost ? std::string(commandName3270(code)) : aidName(code);
      if (name.empty()) {
        name = direction == Direction::FromHost ? "command 0x" : "AID 0x";
        appendHex(name, code);
      }
      names.add(name);
      atStart = false;
    }
    i += bytes[i] == IAC ? 2 : 1;
  }
  return names.text();
}

std::string describeLine(uint8_t mark, std::span<const uint8_t> line) {
  std::string out;
  if (mark == marker::kEcho) out += "echo mark";
  if (line.empty()) return out;
  if (!out.empty()) out += ", ";
  if (line.size() == 1 && line[0] == marker::kQuiet) {
    out += "quiet";
  } else if (line[0] == marker::kEvent) {
    out += "event ";
    appendEscaped(out, line.subspan(1));
  } else {
    appendQuoted(out, line);
  }
  return out;
}

}  // namespace zel::trace
