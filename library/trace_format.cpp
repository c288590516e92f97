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
#include "tn3270e.h"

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

void appendCode(std::string& out, uint8_t code) {
  out += "0x";
  appendHex(out, code);
}

// The name from a table, or the code in hex when the table has none.
void appendNamed(std::string& out, std::string_view name, uint8_t code) {
  if (name.empty()) {
    appendCode(out, code);
  } else {
    out += name;
  }
}

// The parts of a TN3270E subnegotiation (RFC 2355), its content after the option byte:
// " DEVICE-TYPE REQUEST \"IBM-3278-2-E\" CONNECT \"LU1\"", " FUNCTIONS IS BIND-IMAGE SYSREQ".
// Bytes that do not fit where they stand are shown quoted, whole to the end.
void appendTn3270e(std::string& out, std::span<const uint8_t> content) {
  using namespace tn3270e;
  auto word = [&out](std::string_view name) {
    out += ' ';
    out += name;
  };
  auto rest = [&out](std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    out += ' ';
    appendQuoted(out, bytes);
  };
  if (content.empty()) return;
  const uint8_t op = content[0];
  content = content.subspan(1);
  if (op == SEND) {
    word("SEND");
    if (!content.empty() && content[0] == DEVICE_TYPE) {
      word("DEVICE-TYPE");
      content = content.subspan(1);
    }
    rest(content);
    return;
  }
  if (op == FUNCTIONS) {
    word("FUNCTIONS");
    if (content.empty() || (content[0] != REQUEST && content[0] != IS)) return rest(content);
    word(content[0] == IS ? "IS" : "REQUEST");
    for (const uint8_t f : content.subspan(1)) {
      out += ' ';
      appendNamed(out, functionName(f), f);
    }
    return;
  }
  if (op != DEVICE_TYPE) return rest({content.data() - 1, content.size() + 1});
  word("DEVICE-TYPE");
  if (content.empty()) return;
  const uint8_t verb = content[0];
  content = content.subspan(1);
  if (verb == REJECT) {
    word("REJECT");
    if (content.empty() || content[0] != REASON) return rest(content);
    word("REASON");
    if (content.size() < 2) return;
    out += ' ';
    appendNamed(out, reasonName(content[1]), content[1]);
    return rest(content.subspan(2));
  }
  if (verb != REQUEST && verb != IS) return rest({content.data() - 1, content.size() + 1});
  word(verb == IS ? "IS" : "REQUEST");
  // The device type runs to CONNECT or ASSOCIATE; the name after either runs to the end.
  const auto* end = content.data() + content.size();
  const auto* mark =
      std::find_if(content.data(), end, [](uint8_t b) { return b == CONNECT || b == ASSOCIATE; });
  rest({content.data(), static_cast<size_t>(mark - content.data())});
  if (mark == end) return;
  word(*mark == CONNECT ? "CONNECT" : "ASSOCIATE");
  rest({mark + 1, static_cast<size_t>(end - mark - 1)});
}

// What naming one telnet sequence found: where the next may start, whether the bytes held all
// of it, and whether it turned TN3270E on (FUNCTIONS IS) or off (WONT or DONT).
struct Named {
  size_t next;
  bool whole;
  int tn3270e;  // +1 on, -1 off, 0 neither
};

// Names the sequence at bytes[at] (an IAC) into `out`.
Named nameSequence(std::string& out, std::span<const uint8_t> bytes, size_t at) {
  const size_t n = bytes.size();
  out += "IAC";
  if (at + 1 >= n) return {n, false, 0};
  const uint8_t code = bytes[at + 1];
  out += ' ';
  appendNamed(out, commandOf(code), code);
  if (code != WILL && code != WONT && code != DO && code != DONT && code != SB) {
    return {at + 2, true, 0};
  }
  if (at + 2 >= n) return {n, false, 0};
  const uint8_t option = bytes[at + 2];
  out += ' ';
  appendOption(out, option);
  if (code != SB) {
    const bool ends = option == tn3270e::kOption && (code == WONT || code == DONT);
    return {at + 3, true, ends ? -1 : 0};
  }

  // The subnegotiation's data up to IAC SE, IAC IAC standing for one 0xFF.
  std::string data;
  size_t i = at + 3;
  bool closed = false;
  while (i < n) {
    if (bytes[i] == IAC && i + 1 == n) {  // the start of IAC SE or IAC IAC, cut
      i = n;
      break;
    }
    if (bytes[i] == IAC && bytes[i + 1] == IAC) {
      data += static_cast<char>(IAC);
      i += 2;
    } else if (bytes[i] == IAC && bytes[i + 1] == SE) {
      i += 2;
      closed = true;
      break;
    } else {
      data += static_cast<char>(bytes[i++]);
    }
  }
  std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  int effect = 0;
  if (option == tn3270e::kOption) {
    const bool functionsIs =
        rest.size() >= 2 && rest[0] == tn3270e::FUNCTIONS && rest[1] == tn3270e::IS;
    effect = closed && functionsIs ? 1 : 0;
    appendTn3270e(out, rest);
    rest = {};
  } else if (option == OPT_TERMINAL_TYPE && !rest.empty() && rest[0] <= TT_SEND) {
    out += rest[0] == TT_IS ? " IS" : " SEND";
    rest = rest.subspan(1);
  }
  if (!rest.empty()) {
    out += ' ';
    appendQuoted(out, rest);
  }
  if (closed) out += " IAC SE";
  return {i, closed, effect};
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

// "TN3270E 3270-DATA seq 5 response ALWAYS": the header's data type, sequence number and flags
// (a flag left out when it is zero, except a RESPONSE's POSITIVE).
std::string headerName(const std::array<uint8_t, tn3270e::kHeaderSize>& header) {
  using namespace tn3270e;
  std::string name = "TN3270E ";
  if (dataTypeName(header[0]).empty()) name += "type ";
  appendNamed(name, dataTypeName(header[0]), header[0]);
  name += " seq " + std::to_string(header[3] << 8 | header[4]);
  const auto type = static_cast<DataType>(header[0]);
  const uint8_t response = header[2];
  if (type == DataType::Response && response <= NEGATIVE_RESPONSE) {
    name += response == POSITIVE_RESPONSE ? " POSITIVE" : " NEGATIVE";
  } else if ((type == DataType::Data3270 || type == DataType::ScsData) &&
             (response == ERROR_RESPONSE || response == ALWAYS_RESPONSE)) {
    name += response == ERROR_RESPONSE ? " response ERROR" : " response ALWAYS";
  } else if (response != 0) {
    name += " response ";
    appendCode(name, response);
  }
  if (header[1] != 0) {
    name += " request ";
    appendCode(name, header[1]);
  }
  return name;
}

// The first byte of a record's data named as its kind of record reads it.
std::string bodyName(Stream3270::Body body, uint8_t code, Direction direction) {
  std::string name;
  switch (body) {
    case Stream3270::Body::None:
      break;
    case Stream3270::Body::Command:
      name = direction == Direction::FromHost ? std::string(commandName3270(code)) : aidName(code);
      if (name.empty()) {
        name = direction == Direction::FromHost ? "command 0x" : "AID 0x";
        appendHex(name, code);
      }
      break;
    case Stream3270::Body::PositiveResponse:
      appendNamed(name, code == tn3270e::kDeviceEnd ? "DEVICE-END" : "", code);
      break;
    case Stream3270::Body::NegativeResponse:
      appendNamed(name, tn3270e::senseName(code), code);
      break;
  }
  return name;
}

// One data byte of a tn3270 stream (IAC IAC already made one 0xFF): the header of a record that
// begins, or the first byte after it, named when complete.
void recordByte(Stream3270& stream, uint8_t b, Direction direction, NameList& names) {
  using Body = Stream3270::Body;
  if (stream.atStart) {
    stream.atStart = false;
    stream.inHeader = stream.tn3270e;
    stream.headerLength = 0;
    stream.body = stream.tn3270e ? Body::None : Body::Command;
  }
  if (stream.inHeader) {
    stream.header[stream.headerLength++] = b;
    if (stream.headerLength < stream.header.size()) return;
    stream.inHeader = false;
    names.add(headerName(stream.header));
    const auto type = static_cast<tn3270e::DataType>(stream.header[0]);
    const uint8_t response = stream.header[2];
    if (type == tn3270e::DataType::Data3270) {
      stream.body = Body::Command;
    } else if (type == tn3270e::DataType::Response && response == tn3270e::POSITIVE_RESPONSE) {
      stream.body = Body::PositiveResponse;
    } else if (type == tn3270e::DataType::Response && response == tn3270e::NEGATIVE_RESPONSE) {
      stream.body = Body::NegativeResponse;
    }
    return;
  }
  if (stream.body == Body::None) return;
  names.add(bodyName(stream.body, b, direction));
  stream.body = Body::None;
}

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
      i = nameSequence(name, bytes, i).next;
      names.add(name);
    }
  }
  return names.text();
}

void Stream3270::setTn3270e(bool on) {
  if (tn3270e == on) return;
  tn3270e = on;
  atStart = true;
  inHeader = false;
  headerLength = 0;
  body = Body::None;
}

std::string records3270(std::span<const uint8_t> piece, Direction direction, Stream3270& stream) {
  // A sequence the last piece cut is read again whole, with this piece after it.
  std::string joined;
  std::span<const uint8_t> bytes = piece;
  if (!stream.cut.empty()) {
    joined = std::move(stream.cut);
    stream.cut.clear();
    joined.append(piece.begin(), piece.end());
    bytes = {reinterpret_cast<const uint8_t*>(joined.data()), joined.size()};
  }
  NameList names;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == IAC && (i + 1 == bytes.size() || bytes[i + 1] != IAC)) {
      if (i + 1 < bytes.size() && bytes[i + 1] == EOR) {
        if (stream.inHeader) {
          names.add("TN3270E header cut short (" + std::to_string(stream.headerLength) + " of " +
                    std::to_string(tn3270e::kHeaderSize) + " bytes)");
        }
        stream.atStart = true;
        stream.inHeader = false;
        stream.headerLength = 0;
        stream.body = Stream3270::Body::None;
      }
      std::string name;
      const Named named = nameSequence(name, bytes, i);
      names.add(name);
      if (!named.whole && bytes.size() - i <= Stream3270::kMaxCut) {
        stream.cut.assign(bytes.begin() + static_cast<ptrdiff_t>(i), bytes.end());
      }
      if (named.tn3270e != 0) stream.setTn3270e(named.tn3270e > 0);
      i = named.next;
      continue;
    }
    recordByte(stream, bytes[i], direction, names);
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
