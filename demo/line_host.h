// The line-mode side of the demo host: a small command shell over telnet. It asks the client for
// options as real hosts do, shows a banner and a prompt without a line end, echoes what the
// client types while echoing is agreed, answers a few commands and marks each prompt with GA
// unless the client agreed to suppress go-ahead.
#pragma once

#include <functional>
#include <string>

#include "telnet_conversation.h"

namespace zeldemo {

struct LineHostOptions {
  // Echo what the client types unless it refuses (DONT ECHO), as many hosts do, instead of
  // only after the client accepted (DO ECHO).
  bool echoUnlessRefused = false;
  // The text of the time command; replaceable so that tests see a fixed time.
  std::function<std::string()> clock;
};

class LineHost : public TelnetConversation {
 public:
  static constexpr const char* kPrompt = "zeldemo> ";
  // Command lines are cut at this length; the rest of a longer line is dropped.
  static constexpr size_t kMaxLine = 4096;
  static constexpr int kDefaultListLines = 200;
  static constexpr int kMaxListLines = 100000;

  explicit LineHost(LineHostOptions options = {});

  Output start() override;

 private:
  void onData(uint8_t byte) override;
  void onCommand(uint8_t command) override;
  void onOption(uint8_t verb, uint8_t option) override;
  void onSubnegotiation(std::string_view body) override;

  bool echoing() const;
  void endLine();
  void run(const std::string& line);
  void say(std::string_view text);  // text and CR LF, with any 0xFF doubled
  void prompt();

  LineHostOptions options_;

  bool willEcho_ = false;      // we offered to echo and did not withdraw it
  bool echoAccepted_ = false;  // the client said DO ECHO
  bool echoRefused_ = false;   // the client said DONT ECHO
  bool willSga_ = false;
  bool sgaAccepted_ = false;
  std::string terminalType_;

  std::string line_;
  bool afterCr_ = false;
};

}  // namespace zeldemo
