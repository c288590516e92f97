// The telnet layer of a tn3270 session: takes IAC sequences out of the stream, negotiates as an
// IBM 3278 and hands the records' bytes on. No I/O: replies go out through the Sink.
#pragma once

#include <cstdint>
#include <span>

#include "sink.h"

namespace zel {

// What the telnet layer hands on: the bytes of records (a doubled IAC already made one 0xFF)
// and the end of each record (IAC EOR).
class RecordReader {
 public:
  virtual ~RecordReader() = default;
  virtual void recordBytes(std::span<const uint8_t> bytes) = 0;
  virtual void endOfRecord() = 0;
};

// BINARY, TERMINAL-TYPE and END-OF-RECORD are accepted in both directions and every other
// option refused; TERMINAL-TYPE SEND is answered with IBM-3278-<model>. Every request is
// answered, a repeated one too. A negotiation or any other command inside a record leaves the
// record going on; a quiet second changes nothing here, so a command split by one completes
// with the next bytes.
class Telnet3270 {
 public:
  Telnet3270(Sink& sink, int32_t model, RecordReader& reader)
      : sink_(sink), model_(model), reader_(reader) {}

  void feed(std::span<const uint8_t> bytes);

 private:
  enum class State { Data, Command, Option, Sub, SubTerminalType, SubCommand };

  void negotiate(uint8_t verb, uint8_t option);

  Sink& sink_;
  const int32_t model_;
  RecordReader& reader_;
  State state_ = State::Data;
  uint8_t verb_ = 0;  // WILL, WONT, DO or DONT, while its option byte is awaited
};

}  // namespace zel
