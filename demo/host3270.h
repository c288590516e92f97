// The tn3270 side of the demo host: offers TN3270E (RFC 2355) and, when the client refuses it,
// negotiates the terminal type, BINARY and END-OF-RECORD as a mainframe's telnet server does;
// paints a logon-style screen with the LU the client got, a user and a (non-display) password
// field, answers ENTER with a screen that shows the cursor position and what arrived in each
// field (the password masked), ATTN and SYSREQ with a message, and ends on PF3.
//
// The LU is the one the client asked for (TN3270E's CONNECT, or the terminal type's "@LU" on
// plain tn3270), else one the host makes up; an LU named in the options is refused (TN3270E:
// DEVICE-TYPE REJECT with INV-NAME; plain tn3270: a message and the connection closed).
#pragma once

#include <string>
#include <vector>

#include "screen3270.h"
#include "telnet_conversation.h"
#include "tn3270e_host.h"

namespace zeldemo {

struct Host3270Options {
  bool tn3270e = true;    // offer TN3270E
  std::string refusedLu;  // this LU is refused; empty: none
  // Screens and input in code page 1047 (printable ASCII) when null, or in this page, whose
  // characters a line of the screen then shows.
  const zel::CodePage* page = nullptr;
};

class Host3270 : public TelnetConversation {
 public:
  explicit Host3270(Host3270Options options = {})
      : options_(std::move(options)), tn3270e_({options_.refusedLu}), page_(options_.page) {}

  // A client that has not finished the negotiation after this long is told that the port
  // speaks tn3270 and is let go.
  static constexpr int kNegotiationLimitMs = 10000;
  // Input records longer than this are dropped whole.
  static constexpr size_t kMaxRecord = 16384;

  Output start() override;
  int silenceLimitMs() const override;
  Output timeout() override;

 private:
  enum class Phase { TerminalType, Options, Ready };

  // An input field of the painted screen, so that input can be named by the field it fell in.
  struct Field {
    std::string name;
    int address;  // first input position
    int length;
    bool hidden;  // non-display: what arrived is shown masked
  };

  void onData(uint8_t byte) override;
  void onCommand(uint8_t command) override;
  void onOption(uint8_t verb, uint8_t option) override;
  void onSubnegotiation(std::string_view body) override;

  void refuse();  // the client cannot talk tn3270: say so in plain text and close
  void tn3270eSubnegotiation(std::string_view body);
  // A host record: the TN3270E header first when that is in force.
  void record(const std::string& body);
  void requestOptions();
  void optionsSettled();
  void answer(const tn3270::InputRecord& input);
  void paint(const std::vector<std::string>& messages);
  std::string describe(int address) const;
  const Field* fieldAt(int address) const;

  const Host3270Options options_;
  Tn3270eHost tn3270e_;
  std::string lu_;
  Phase phase_ = Phase::TerminalType;
  bool askedTerminalType_ = false;
  std::string terminalType_;
  tn3270::Geometry geometry_;
  // Per option (0 BINARY, 1 END-OF-RECORD): the client's WILL and DO answers to our requests.
  bool clientWill_[2] = {false, false};
  bool clientDo_[2] = {false, false};
  std::string record_;
  bool recordTooLong_ = false;
  std::vector<Field> fields_;
  const zel::CodePage* page_;
};

}  // namespace zeldemo
