// The telnet layer fed tables of bytes: each case whole, one byte at a time, and split in two at
// every offset must give the same data, events and replies, in the same order.
#include "telnet_layer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zel {
namespace {

using Side = TelnetMode::Side;

const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE",
                  SB = "\xFA", SE = "\xF0", GA = "\xF9", EOR = "\xEF", NOP = "\xF1";
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}
std::string hex(std::span<const uint8_t> bytes) {
  std::string s;
  char digits[4];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, s.empty() ? "%02X" : " %02X", b);
    s += digits;
  }
  return s;
}

// One log of everything the layer emits, in order: data as it is, events in [], replies in <>.
// Data runs that a split cuts in two join up again, so every way of feeding gives one log.
struct Recorder : Sink, TelnetMode {
  std::string log;

  void sendraw(std::span<const uint8_t> reply) override { log += "<" + hex(reply) + ">"; }
  void putline(std::span<const uint8_t>) override {
    ADD_FAILURE() << "the layer delivers no lines";
  }
  void setEcho(bool) override { ADD_FAILURE() << "the layer leaves echo to the mode"; }
  void setCursor(uint32_t) override { ADD_FAILURE() << "the layer knows no cursor"; }

  void command(uint8_t code) override { log += "[" + hex({&code, 1}) + "]"; }
  void subnegotiation(uint8_t option, std::span<const uint8_t> content) override {
    log += "[SB " + hex({&option, 1}) + ":" + hex(content) + "]";
  }
  void optionChanged(Side side, uint8_t option, bool enabled) override {
    log += std::string("[") + (side == Side::Host ? "host " : "local ") + (enabled ? "+" : "-") +
           hex({&option, 1}) + "]";
  }
};

struct Case {
  const char* name;
  TelnetPolicy policy;
  std::string input;
  std::string log;
};

const std::vector<Case>& cases() {
  const auto line = kLineModePolicy;
  const auto tn3270 = kTn3270Policy;
  static const std::vector<Case> table = {
      {"PlainDataPassesThrough", line, "hello\r\n", "hello\r\n"},
      {"DoubledIacIsOneDataByte", line, "a" + IAC + IAC + "b",
       "a\xFF"
       "b"},
      {"CommandsReachTheMode", line, "a" + IAC + GA + "b" + IAC + EOR + IAC + NOP + IAC + "\x80",
       "a[F9]b[EF][F1][80]"},
      {"SeOutsideSubnegotiationIgnored", line, "a" + IAC + SE + "b", "ab"},
      // Line mode: the host may echo, nothing else.
      {"WillEchoAcceptedOnce", line, IAC + WILL + bytes({1}) + "x" + IAC + WILL + bytes({1}),
       "[host +01]<FF FD 01>x"},
      {"WontEchoAcknowledgedWhenOn", line,
       IAC + WILL + bytes({1}) + IAC + WONT + bytes({1}) + IAC + WONT + bytes({1}),
       "[host +01]<FF FD 01>[host -01]<FF FE 01>"},
      {"WontWhenOffGetsNoAnswer", line, IAC + WONT + bytes({1}) + IAC + WONT + bytes({3}), ""},
      {"RefusedOfferRefusedEachTime", line, IAC + WILL + bytes({3}) + IAC + WILL + bytes({3}),
       "<FF FE 03><FF FE 03>"},
      {"DoRefusedDontIgnored", line,
       IAC + DO + bytes({24}) + IAC + DONT + bytes({24}) + IAC + DONT + bytes({5}), "<FF FC 18>"},
      {"HighOptionRefused", line, IAC + WILL + bytes({200}) + IAC + DO + bytes({255}),
       "<FF FE C8><FF FC FF>"},
      // tn3270: BINARY, TERMINAL-TYPE and END-OF-RECORD both ways.
      {"Tn3270AcceptsItsThreeBothWays", tn3270,
       IAC + DO + bytes({24}) + IAC + WILL + bytes({0}) + IAC + DO + bytes({0}) + IAC + WILL +
           bytes({25}),
       "[local +18]<FF FB 18>[host +00]<FF FD 00>[local +00]<FF FB 00>[host +19]<FF FD 19>"},
      {"Tn3270RefusesEcho", tn3270, IAC + WILL + bytes({1}) + IAC + DO + bytes({1}),
       "<FF FE 01><FF FC 01>"},
      {"Tn3270RepeatedRequestsUnanswered", tn3270,
       IAC + DO + bytes({0}) + IAC + DO + bytes({0}) + IAC + WILL + bytes({25}) + IAC + WILL +
           bytes({25}),
       "[local +00]<FF FB 00>[host +19]<FF FD 19>"},
      {"Tn3270DisableAcknowledged", tn3270,
       IAC + DO + bytes({0}) + IAC + DONT + bytes({0}) + IAC + DONT + bytes({0}),
       "[local +00]<FF FB 00>[local -00]<FF FC 00>"},
      // Subnegotiations go to the mode whole; IAC IAC inside is one content byte.
      {"SubnegotiationHandedOver", tn3270, "a" + IAC + SB + bytes({24, 1}) + IAC + SE + "b",
       "a[SB 18:01]b"},
      {"SubnegotiationUndoublesIac", line,
       IAC + SB + bytes({24}) + "x" + IAC + IAC + "y" + IAC + NOP + "z" + IAC + SE,
       "[SB 18:78 FF 79 7A]"},
      {"EmptySubnegotiation", line, IAC + SB + bytes({31}) + IAC + SE + "ok", "[SB 1F:]ok"},
      {"LongSubnegotiationKeepsItsStart", line,
       IAC + SB + bytes({39}) + std::string(100, 'v') + IAC + SE + "ok",
       "[SB 27:" + hex({reinterpret_cast<const uint8_t*>(std::string(64, 'v').data()), 64}) +
           "]ok"},
      {"NegotiationInsideSubnegotiationIsContent", line,
       IAC + SB + bytes({24}) + IAC + DO + bytes({1}) + IAC + SE, "[SB 18:01]"},
  };
  return table;
}

std::string run(TelnetPolicy policy, const std::vector<std::string>& pieces) {
  Recorder recorder;
  TelnetLayer layer(recorder, recorder, policy);
  for (const auto& piece : pieces) {
    std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    for (auto run = layer.next(input); !run.empty(); run = layer.next(input)) {
      recorder.log.append(run.begin(), run.end());
    }
    EXPECT_TRUE(input.empty());
  }
  return recorder.log;
}

TEST(TelnetLayer, ByteTableWholeBytewiseAndSplit) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.policy, {c.input}), c.log);

    std::vector<std::string> single;
    for (char ch : c.input) single.emplace_back(1, ch);
    EXPECT_EQ(run(c.policy, single), c.log);

    for (size_t at = 1; at < c.input.size(); ++at) {
      EXPECT_EQ(run(c.policy, {c.input.substr(0, at), c.input.substr(at)}), c.log)
          << "split at " << at;
    }
  }
}

// A peer that acknowledges every reply with the matching request (DONT x with WONT x, DO x with
// WILL x, WONT x with DONT x, WILL x with DO x), starting from one request of each kind for each
// option. The exchange must die out: at most one reply per request, then silence.
TEST(TelnetLayer, PeerThatAcknowledgesEverythingEndsInSilence) {
  struct Peer : Sink, TelnetMode {
    std::string sent;
    void sendraw(std::span<const uint8_t> bytes) override {
      sent.append(bytes.begin(), bytes.end());
    }
    void putline(std::span<const uint8_t>) override {}
    void command(uint8_t) override {}
  };
  const auto mirrored = [](uint8_t verb) -> uint8_t {
    switch (verb) {
      case telnet::DO:
        return telnet::WILL;
      case telnet::DONT:
        return telnet::WONT;
      case telnet::WILL:
        return telnet::DO;
      default:
        return telnet::DONT;
    }
  };
  for (auto [name, policy] : {std::pair{"line", kLineModePolicy}, {"tn3270", kTn3270Policy}}) {
    for (int option : {0, 1, 3, 5, 24, 25}) {
      for (const auto& verb : {WILL, WONT, DO, DONT}) {
        SCOPED_TRACE(std::string(name) + " " +
                     hex({reinterpret_cast<const uint8_t*>(verb.data()), 1}) + " " +
                     std::to_string(option));
        Peer peer;
        TelnetLayer layer(peer, peer, policy);
        std::string request = IAC + verb + bytes({option});
        size_t replies = 0;
        for (int round = 0; round < 5 && !request.empty(); ++round) {
          std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(request.data()),
                                         request.size());
          while (!layer.next(input).empty()) {
          }
          request.clear();
          for (size_t i = 0; i + 3 <= peer.sent.size(); i += 3) {
            request +=
                IAC + bytes({mirrored(static_cast<uint8_t>(peer.sent[i + 1]))}) + peer.sent[i + 2];
          }
          replies += peer.sent.size() / 3;
          peer.sent.clear();
        }
        EXPECT_TRUE(request.empty()) << "still negotiating after 5 rounds";
        EXPECT_LE(replies, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace zel
