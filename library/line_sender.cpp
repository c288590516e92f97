// Line-mode lines as RFC 854 wants them on the wire: data bytes with IAC doubled, then CR LF.
#include "line_sender.h"

#include <algorithm>
#include <vector>

#include "session.h"
#include "telnet.h"

namespace zel {

size_t callerBytesSent(std::span<const uint8_t> data, size_t sent) {
  size_t wire = 0;
  size_t count = 0;
  for (uint8_t b : data) {
    wire += b == telnet::IAC ? 2 : 1;
    if (wire > sent) break;
    ++count;
  }
  return count;
}

int32_t putLine(Session& session, const uint8_t* data, int32_t length) {
  const std::span<const uint8_t> line(data, static_cast<size_t>(length));
  const auto iacs = static_cast<size_t>(std::count(line.begin(), line.end(), telnet::IAC));
  std::vector<uint8_t> doubled;
  std::span<const uint8_t> wire = line;
  if (iacs != 0) {
    doubled.reserve(line.size() + iacs);
    for (uint8_t b : line) {
      doubled.push_back(b);
      if (b == telnet::IAC) doubled.push_back(b);
    }
    wire = doubled;
  }
  const ssize_t sent = session.sendraw(wire.data(), wire.size(), true);
  if (sent == static_cast<ssize_t>(wire.size()) + 2) return length;
  if (sent <= 0) return -1;
  // Only a line that went out with its line end counts as sent; otherwise report the caller's
  // bytes that did, below length even when only the line end was missing.
  const size_t whole = callerBytesSent(line, static_cast<size_t>(sent));
  return static_cast<int32_t>(std::min<size_t>(whole, static_cast<size_t>(length) - 1));
}

}  // namespace zel
