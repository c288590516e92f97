// The byte streams the blast host sends and the benchmark clients expect: 80-byte text lines,
// full 24x80 3270 screens, and the tn3270 negotiation of a real host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tn3270e_host.h"

namespace bench {

// One line on the wire: 78 printable characters, CR, LF.
constexpr size_t kLineBytes = 80;
constexpr size_t kScreenRows = 24;
constexpr size_t kScreenColumns = 80;
constexpr size_t kFieldsPerScreen = 12;

// `lines` consecutive text lines, each kLineBytes long, no two neighbours alike.
std::vector<uint8_t> lineChunk(size_t lines);

// One 3270 record that fills a 24x80 screen: Erase/Write, a write control character, then
// kFieldsPerScreen fields of two rows each (Set Buffer Address, Start Field or Start Field
// Extended, EBCDIC text, one Insert Cursor), ending with IAC EOR. `variant` changes the text.
std::vector<uint8_t> screen3270(unsigned variant);

// The client's side of a tn3270 start for a model-2 terminal, sent all at once by clients
// that do not interpret telnet themselves (the raw recv loops).
std::vector<uint8_t> clientNegotiation3270();

// The host's side of a tn3270 start: it asks for TERMINAL-TYPE, then for the type, BINARY and
// END-OF-RECORD both ways, and is done once the client has answered all of them. Feed it what
// the client sends; send what it returns.
//
// Made for TN3270E, it offers that instead and insists on it: it asks for the device type, takes
// the functions of zeldemo::Tn3270eHost, sends a BIND-IMAGE for 24x80 screens when BIND-IMAGE was
// agreed, and is done once the option is in force; a client that refuses the option has failed.
// Records then need the header the Tn3270eHost writes.
class HostNegotiation {
 public:
  explicit HostNegotiation(bool tn3270e = false) : tn3270e_(tn3270e) {}

  // The bytes that open the negotiation.
  std::vector<uint8_t> start() const;
  // What follows once the client will send its terminal type: SEND it, then END-OF-RECORD and
  // BINARY both ways. A host that does not wait for the client's answers sends it at once.
  std::vector<uint8_t> requests() const;
  // Interprets the client's bytes; returns bytes to send in answer (possibly none).
  std::vector<uint8_t> feed(std::span<const uint8_t> bytes);
  bool done() const {
    return tn3270e_ ? host_.inForce()
                    : terminalType_ && willEor_ && doEor_ && willBinary_ && doBinary_;
  }
  bool failed() const { return refused_; }
  // The TN3270E side, which numbers the records.
  zeldemo::Tn3270eHost& tn3270e() { return host_; }

 private:
  enum class State { Data, Iac, Verb, Sub, SubIac };
  void option(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply);
  void subnegotiation(std::vector<uint8_t>& reply);

  const bool tn3270e_;
  zeldemo::Tn3270eHost host_;
  bool refused_ = false;
  State state_ = State::Data;
  uint8_t verb_ = 0;
  std::vector<uint8_t> sub_;
  bool askedType_ = false;
  bool terminalType_ = false;
  bool willEor_ = false;
  bool doEor_ = false;
  bool willBinary_ = false;
  bool doBinary_ = false;
};

}  // namespace bench
