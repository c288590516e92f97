// The telnet layer both modes sit on: takes IAC sequences out of the host's stream, keeps every
// option's state for both sides and answers negotiation under the mode's policy, and hands the
// data between sequences to the mode in runs. No I/O: replies go out through the Sink, the rest
// through the TelnetMode the mode implements.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sink.h"
#include "telnet.h"

namespace zel {

// Which options each side may enable, for options 0 to 63 (every higher option is refused).
struct TelnetPolicy {
  uint64_t host;   // the host may enable these: its WILL is answered DO, otherwise DONT
  uint64_t local;  // this side enables these when asked: DO is answered WILL, otherwise WONT

  constexpr bool hostMay(uint8_t option) const { return option < 64 && (host >> option & 1) != 0; }
  constexpr bool localMay(uint8_t option) const {
    return option < 64 && (local >> option & 1) != 0;
  }
};

// Line mode lets the host echo and refuses everything else.
inline constexpr TelnetPolicy kLineModePolicy{uint64_t{1} << telnet::OPT_ECHO, 0};
// tn3270 needs BINARY, TERMINAL-TYPE and END-OF-RECORD in both directions, nothing else.
inline constexpr uint64_t kTn3270Options = uint64_t{1} << telnet::OPT_BINARY |
                                           uint64_t{1} << telnet::OPT_TERMINAL_TYPE |
                                           uint64_t{1} << telnet::OPT_END_OF_RECORD;
inline constexpr TelnetPolicy kTn3270Policy{kTn3270Options, kTn3270Options};
// The same, with TN3270E (option 40) taken when the host asks for it.
inline constexpr TelnetPolicy kTn3270ePolicy{kTn3270Options, kTn3270Options | uint64_t{1} << 40};

// What the layer reports to the mode besides data. Calls come in stream order: everything before
// a run of data has been reported when the run is handed over, nothing after it.
class TelnetMode {
 public:
  enum class Side { Host, Local };

  virtual ~TelnetMode() = default;
  // IAC followed by any byte but WILL, WONT, DO, DONT, SB, SE and IAC: GA, AYT, NOP, DM, EC, EL,
  // EOR (the end of a record in tn3270), and unassigned codes, which the mode may ignore.
  virtual void command(uint8_t code) = 0;
  // A whole IAC SB option ... IAC SE, its content with IAC IAC undoubled; content beyond
  // TelnetLayer::kMaxSubnegotiation bytes is dropped. Any option, enabled or not.
  virtual void subnegotiation(uint8_t /*option*/, std::span<const uint8_t> /*content*/) {}
  // An option was enabled or disabled on one side; called before the acknowledgement is sent.
  virtual void optionChanged(Side /*side*/, uint8_t /*option*/, bool /*enabled*/) {}
};

// The telnet protocol of RFC 854 with option negotiation by the Q method of RFC 1143, for a side
// that never asks first: each option is NO or YES per side; a request for the state in force gets
// no answer, a refused request its refusal and an accepted change its acknowledgement. So a peer
// that acknowledges every reply ends the exchange after a few replies instead of looping.
//
// Nothing here depends on time: a quiet second is the mode's business. A command or
// subnegotiation cut by it completes with the bytes that follow.
class TelnetLayer {
 public:
  // Subnegotiation content kept for the mode; TERMINAL-TYPE SEND has one byte.
  static constexpr size_t kMaxSubnegotiation = 64;

  TelnetLayer(Sink& sink, TelnetMode& mode, TelnetPolicy policy)
      : sink_(sink), mode_(mode), policy_(policy) {}

  // Takes bytes from the front of `input` up to the end of the next run of data and returns the
  // run, a view into `input`; returns an empty span once `input` is used up. A run never holds
  // IAC: a doubled IAC is returned as a run of its own, the second 0xFF. Sequences before the run
  // are acted on (replies sent, the mode told) before it is returned. Use it as
  //   for (auto run = telnet.next(bytes); !run.empty(); run = telnet.next(bytes)) take(run);
  std::span<const uint8_t> next(std::span<const uint8_t>& input);

  // This side turns the option off for good: WONT now when it is on (the mode told first, as for
  // a DONT), and every later DO refused whatever the policy says.
  void refuseLocal(uint8_t option);

  bool hostEnabled(uint8_t option) const { return host_[option]; }
  bool localEnabled(uint8_t option) const { return local_[option]; }
  // False while an IAC sequence or a subnegotiation is open.
  bool betweenSequences() const { return state_ == State::Data; }

 private:
  enum class State { Data, Command, Option, SubOption, SubData, SubIAC };

  void step(uint8_t b);
  void negotiate(uint8_t verb, uint8_t option);
  void reply(uint8_t verb, uint8_t option);

  Sink& sink_;
  TelnetMode& mode_;
  const TelnetPolicy policy_;
  State state_ = State::Data;
  uint8_t verb_ = 0;  // WILL, WONT, DO or DONT while its option byte is awaited
  std::bitset<256> host_;
  std::bitset<256> local_;
  std::bitset<256> refused_;  // local options refused for good (refuseLocal)
  uint8_t subOption_ = 0;
  std::array<uint8_t, kMaxSubnegotiation> sub_{};
  size_t subLength_ = 0;
};

}  // namespace zel
