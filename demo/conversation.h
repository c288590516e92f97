// What the server asks of a conversation with one client: bytes to send when the client
// connects, when it sends something, and when it stays silent too long. Conversations do no
// I/O themselves, so tests can drive them with plain byte strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zeldemo {

struct Output {
  std::string bytes;   // to send to the client, already in telnet form
  bool close = false;  // close the connection once the bytes are sent
};

class Conversation {
 public:
  virtual ~Conversation() = default;
  virtual Output start() = 0;
  virtual Output feed(std::span<const uint8_t> bytes) = 0;
  // How long the client may stay silent before timeout() is asked what to do; -1 for ever.
  virtual int silenceLimitMs() const { return -1; }
  virtual Output timeout() { return {}; }
};

}  // namespace zeldemo
