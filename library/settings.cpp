// Session settings and the ZEL_SET variable.
#include "settings.h"

#include <algorithm>
#include <charconv>

namespace zel {

namespace {

constexpr std::string_view kQuiet = "quiet";
constexpr std::string_view kReady = "ready";
constexpr std::string_view kPrompt = "prompt";
constexpr std::string_view kLockWait = "lockwait";
constexpr std::string_view kKeyboard = "keyboard";
constexpr std::string_view kTlsLegacy = "tlslegacy";
constexpr std::string_view kPeer = "peer";
constexpr std::string_view kCodePage = "codepage";
constexpr std::string_view kCursor = "cursor";
constexpr std::string_view kFields = "fields";
constexpr std::string_view kTn3270e = "tn3270e";
constexpr std::string_view kLu = "lu";
constexpr std::string_view kLines = "lines";

// A whole decimal number, sign allowed, nothing else around it.
bool parseNumber(std::string_view text, int32_t& number) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && stop == end && !text.empty();
}

}  // namespace

std::shared_ptr<const Prompt> Prompt::compile(std::string_view pattern) {
  if (pattern.empty()) return nullptr;
  std::shared_ptr<Prompt> prompt(new Prompt(std::string(pattern)));
  if (regcomp(&prompt->regex_, prompt->pattern_.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    // The regex_t holds nothing to free after a failed compile; mark it so the destructor skips.
    prompt->pattern_.clear();
    return nullptr;
  }
  return prompt;
}

Prompt::~Prompt() {
  if (!pattern_.empty()) regfree(&regex_);
}

bool Prompt::matches(std::span<const uint8_t> text) const {
  // REG_STARTEND bounds the subject by the match offsets, so the text needs no terminating zero
  // and a NUL byte inside it does not end it early.
  regmatch_t bounds{0, static_cast<regoff_t>(text.size())};
  static constexpr char kEmpty[] = "";
  const char* subject = text.empty() ? kEmpty : reinterpret_cast<const char*>(text.data());
  return regexec(&regex_, subject, 1, &bounds, REG_STARTEND) == 0;
}

const Settings& Settings::defaults(bool tn3270) {
  static const Settings lineMode(false);
  static const Settings tn3270Mode(true);
  return tn3270 ? tn3270Mode : lineMode;
}

bool Settings::known(std::string_view name) {
  return name == kQuiet || name == kReady || name == kPrompt || name == kLockWait ||
         name == kKeyboard || name == kCursor || name == kFields || name == kTlsLegacy ||
         name == kPeer || name == kCodePage || name == kTn3270e || name == kLu || name == kLines;
}

bool Settings::ofThisMode(std::string_view name) const {
  if (name == kQuiet || name == kTlsLegacy || name == kPeer) return true;
  if (name == kPrompt) return !tn3270_;
  return tn3270_ && (name == kReady || name == kLockWait || name == kKeyboard || name == kCursor ||
                     name == kFields || name == kCodePage || name == kTn3270e || name == kLu ||
                     name == kLines);
}

Settings::Result Settings::set(std::string_view name, std::string_view value, When when) {
  if (!known(name)) return Result::UnknownName;
  if (!ofThisMode(name)) return Result::OtherMode;
  int32_t number = 0;
  if (name == kQuiet) {
    if (!parseNumber(value, number) || number < kMinQuietMs || number > kMaxQuietMs) {
      return Result::BadValue;
    }
    quietMs_.store(number);
  } else if (name == kReady) {
    if (value != "quiet" && value != "unlock") return Result::BadValue;
    readyOnUnlock_.store(value == "unlock");
  } else if (name == kTn3270e && when == When::Opening) {
    if (value != "on" && value != "off") return Result::BadValue;
    tn3270e_.store(value == "on");
  } else if (name == kLockWait) {
    if (!parseNumber(value, number) || number < -1) return Result::BadValue;
    lockWaitMs_.store(number);
  } else if (name == kCodePage) {
    // The empty name goes back to the built-in tables.
    const CodePage* page = findCodePage(value);
    if (page == nullptr && !value.empty()) return Result::BadValue;
    codePage_.store(page, std::memory_order_release);
  } else if (name == kTlsLegacy) {
    if (when != When::Opening) return Result::ReadOnly;
    if (value != "on" && value != "off") return Result::BadValue;
    tlsLegacy_.store(value == "on");
  } else if (name == kLines) {
    if (value != "on" && value != "off") return Result::BadValue;
    rowsAsLines_.store(value == "on");
  } else if (name == kPrompt) {
    auto prompt = Prompt::compile(value);
    if (!value.empty() && !prompt) return Result::BadValue;
    std::lock_guard lock(promptMutex_);
    prompt_ = std::move(prompt);
    promptVersion_.fetch_add(1, std::memory_order_release);
  } else if (name == kCursor) {
    return Result::ScreenOnly;
  } else {
    return Result::ReadOnly;
  }
  return Result::Applied;
}

bool Settings::get(std::string_view name, std::string& value) const {
  if (!ofThisMode(name)) return false;
  if (name == kQuiet) {
    value = std::to_string(quietMs());
  } else if (name == kReady) {
    value = readyOnUnlock() ? "unlock" : "quiet";
  } else if (name == kLockWait) {
    value = std::to_string(lockWaitMs());
  } else if (name == kTlsLegacy) {
    value = tlsLegacy() ? "on" : "off";
  } else if (name == kCodePage) {
    const CodePage* page = codePage();
    value = page != nullptr ? page->name : "";
  } else if (name == kLines) {
    value = rowsAsLines() ? "on" : "off";
  } else if (name == kPrompt) {
    const auto current = prompt();
    value = current ? current->pattern() : std::string();
  } else {
    return false;
  }
  return true;
}

std::shared_ptr<const Prompt> Settings::prompt() const {
  std::lock_guard lock(promptMutex_);
  return prompt_;
}

void applyPairs(Settings& settings, std::string_view text, std::vector<std::string>& refused) {
  while (!text.empty()) {
    const size_t end = std::min(text.find(';'), text.size());
    const std::string_view pair = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      refused.push_back(std::string(pair) + ": no '='");
      continue;
    }
    switch (
        settings.set(pair.substr(0, equals), pair.substr(equals + 1), Settings::When::Opening)) {
      case Settings::Result::Applied:
      case Settings::Result::OtherMode:
        break;
      case Settings::Result::UnknownName:
        refused.push_back(std::string(pair) + ": unknown name");
        break;
      case Settings::Result::ReadOnly:
        refused.push_back(std::string(pair) + ": read only");
        break;
      case Settings::Result::ScreenOnly:
        refused.push_back(std::string(pair) + ": moves a session's cursor, no setting");
        break;
      case Settings::Result::BadValue:
        refused.push_back(std::string(pair) + ": value refused");
        break;
    }
  }
}

}  // namespace zel
