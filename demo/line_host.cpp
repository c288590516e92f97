#include "line_host.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <utility>

#include "telnet_codes.h"

namespace zeldemo {

using namespace telnet;

namespace {

constexpr std::string_view kHelp[] = {
    "commands:",
    "  help          this list",
    "  echo TEXT     says TEXT back",
    "  time          the host's clock",
    "  list [N]      N numbered lines (200 when N is not given)",
    "  ayt           the host sends the telnet command AYT",
    "  status        the options this connection agreed",
    "  bye           ends the session",
};

std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// Splits "word rest" at the first run of spaces.
std::pair<std::string_view, std::string_view> split(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  std::string_view rest = line.substr(space);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return {line.substr(0, space), rest};
}

}  // namespace

LineHost::LineHost(LineHostOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = utcNow;
}

Output LineHost::start() {
  sendOption(DO, OPT_TTYPE);
  sendOption(WILL, OPT_ECHO);
  willEcho_ = true;
  sendOption(WILL, OPT_SGA);
  willSga_ = true;
  say("");
  say("Welcome to the zel demo host.");
  say("Type help for the commands, bye to leave.");
  prompt();
  return take();
}

bool LineHost::echoing() const {
  return willEcho_ && (echoAccepted_ || (options_.echoUnlessRefused && !echoRefused_));
}

void LineHost::onData(uint8_t byte) {
  if (out_.close) return;  // after bye the rest of the input is not read
  const bool wasAfterCr = afterCr_;
  afterCr_ = false;
  switch (byte) {
    case '\r':
      afterCr_ = true;
      endLine();
      return;
    case '\n':
    case '\0':
      // The second byte of CR LF or CR NUL; a lone LF also ends a line.
      if (!wasAfterCr && byte == '\n') endLine();
      return;
    case 0x08:
    case 0x7F:
      if (!line_.empty()) {
        line_.pop_back();
        if (echoing()) out_.bytes += "\b \b";
      }
      return;
    default:
      if (line_.size() >= kMaxLine) return;
      line_.push_back(static_cast<char>(byte));
      if (echoing()) {
        out_.bytes.push_back(static_cast<char>(byte));
        if (byte == IAC) out_.bytes.push_back(static_cast<char>(IAC));
      }
  }
}

void LineHost::onCommand(uint8_t command) {
  switch (command) {
    case AYT:
      say("[zeldemo: yes, I am here]");
      break;
    case EC:
      if (!line_.empty()) line_.pop_back();
      break;
    case EL:
    case IP:
      line_.clear();
      break;
    default:
      break;  // NOP, GA and the rest ask for nothing
  }
}

void LineHost::onOption(uint8_t verb, uint8_t option) {
  // Replies only where our state changes, so that two sides never answer each other for ever.
  switch (verb) {
    case DO:
      if (option == OPT_ECHO) {
        echoAccepted_ = true;
        echoRefused_ = false;
        if (!willEcho_) {
          sendOption(WILL, OPT_ECHO);
          willEcho_ = true;
        }
      } else if (option == OPT_SGA) {
        sgaAccepted_ = true;
        if (!willSga_) {
          sendOption(WILL, OPT_SGA);
          willSga_ = true;
        }
      } else {
        sendOption(WONT, option);
      }
      break;
    case DONT:
      if (option == OPT_ECHO) {
        echoAccepted_ = false;
        echoRefused_ = true;
        if (willEcho_) {
          sendOption(WONT, OPT_ECHO);
          willEcho_ = false;
        }
      } else if (option == OPT_SGA) {
        sgaAccepted_ = false;
        if (willSga_) {
          sendOption(WONT, OPT_SGA);
          willSga_ = false;
        }
      }
      break;
    case WILL:
      if (option == OPT_TTYPE) {
        askTerminalType();
      } else {
        sendOption(DONT, option);
      }
      break;
    default:
      break;  // WONT: the client keeps an option off, which needs no answer
  }
}

void LineHost::onSubnegotiation(std::string_view body) {
  if (body.size() >= 2 && static_cast<uint8_t>(body[0]) == OPT_TTYPE &&
      static_cast<uint8_t>(body[1]) == TTYPE_IS) {
    terminalType_ = body.substr(2);
  }
}

void LineHost::endLine() {
  if (echoing()) out_.bytes += "\r\n";
  std::string line = std::move(line_);
  line_.clear();
  run(line);
  if (!out_.close) prompt();
}

void LineHost::run(const std::string& line) {
  const auto [word, rest] = split(line);
  if (word.empty()) return;
  if (word == "help") {
    for (const auto text : kHelp) say(text);
  } else if (word == "echo") {
    say(rest);
  } else if (word == "time") {
    say("the time is " + options_.clock());
  } else if (word == "list") {
    int count = kDefaultListLines;
    if (!rest.empty()) {
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
      if (error != std::errc{} || end != rest.data() + rest.size() || count < 0) {
        say("list wants a number of lines");
        return;
      }
      if (count > kMaxListLines) count = kMaxListLines;
    }
    const std::string total = std::to_string(count);
    for (int i = 1; i <= count; ++i) {
      say("line " + std::to_string(i) + " of " + total +
          ": the quick brown fox jumps over the lazy dog");
    }
  } else if (word == "ayt") {
    out_.bytes += std::string{char(IAC), char(AYT)};
  } else if (word == "status") {
    say("terminal type: " + (terminalType_.empty() ? std::string("not told") : terminalType_));
    say(std::string("echo: ") + (echoing() ? "on" : "off"));
    say(std::string("suppress go-ahead: ") + (willSga_ && sgaAccepted_ ? "on" : "off"));
  } else if (word == "bye" || word == "quit" || word == "logoff") {
    say("goodbye");
    out_.close = true;
  } else {
    say("unknown command '" + std::string(word) + "' (type help)");
  }
}

void LineHost::say(std::string_view text) {
  for (const char c : text) {
    out_.bytes.push_back(c);
    if (static_cast<uint8_t>(c) == IAC) out_.bytes.push_back(c);
  }
  out_.bytes += "\r\n";
}

void LineHost::prompt() {
  out_.bytes += kPrompt;
  // Without suppress-go-ahead in force, a host tells the client its turn has come with GA.
  if (!(willSga_ && sgaAccepted_)) out_.bytes += std::string{char(IAC), char(GA)};
}

}  // namespace zeldemo
