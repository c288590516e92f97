// Fuzzes the REXX package's entry points (Telnet, Tn3270, Tget, Tput, Tctl, Tquit, Tset,
// Tsetting, Tanswer) the way Regina calls them: argument arrays of any count, each RXSTRING with or
// without a pointer and of any length, and result buffers of any size (or none).
//
// The C interface underneath is replaced at link time (--wrap, see CMakeLists.txt) by a table
// of pretend sessions in this file: handles 1, 3 and 4294967295 are live at the start of every
// input, an open succeeds or fails as the input says, and lines, peeks, send results and socket
// details come from the input too. So no input can reach a socket, and the paths behind a live
// handle (reading a line longer than the result buffer, the Tctl text, closing) are reached.
//
// Each call is checked against the rules of the REXX table in docs/rexx.md, worked out here from
// the arguments alone: the return code (0 or 40), the result text, which C functions were called
// with which arguments, and that the result stays inside its buffer (every argument and
// buffer is an allocation of its exact size, so AddressSanitizer sees any byte read or written
// beyond it). A refused call must leave the result buffer as it was.
//
// Input: a script of calls. Per call: the function (byte % 9), the argument count (byte % 5),
// each argument (see readArgument), the result buffer (see readResultBuffer); the pretend
// sessions take their answers from the bytes that follow, as they are asked.
#define INCL_RXFUNC
#include <rexxsaa.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zel.h"

extern "C" {
APIRET Telnet(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET Tn3270(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET Tget(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET Tput(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET Tctl(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET Tquit(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET Tset(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET Tsetting(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET Tanswer(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
}

namespace zel {
class Session;
}

namespace zel::fuzz {
namespace {

constexpr APIRET kServed = 0;
constexpr APIRET kIncorrectCall = 40;
constexpr size_t kMaxCalls = 64;
constexpr size_t kMaxLiveSessions = 16;
constexpr int kReadAttempts = 8;  // how often Tget (Tanswer) asks for a line (an answer) that
                                  // outgrows its buffer

// The fuzz input, read from the front; past its end every byte reads as 0.
class Input {
 public:
  explicit Input(std::span<const uint8_t> data) : data_(data) {}
  bool done() const { return at_ >= data_.size(); }
  uint8_t byte() { return done() ? 0 : data_[at_++]; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  std::span<const uint8_t> bytes(size_t n) {
    n = std::min(n, data_.size() - std::min(at_, data_.size()));
    auto piece = data_.subspan(at_, n);
    at_ += n;
    return piece;
  }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

// The pretend sessions and what the entry point under test asked of them during one call.
struct World {
  Input* input = nullptr;
  std::vector<HZEL> live;
  HZEL nextHandle = 100;

  std::vector<std::string> calls;  // "open host port model", "gets 3", ... in call order
  HZEL opened = 0;
  int32_t peeked = 0;
  int32_t getsCount = 0;
  int32_t answerCount = 0;
  int32_t answersTooLarge = 0;           // zelanswer calls that found the buffer too small
  std::optional<std::string> delivered;  // the line zelgets (the answer zelanswer) copied out
  bool ended = false;                    // zelgets or zelanswer reported the end of the session
  bool timedOut = false;                 // zelanswer found no marker in time
  std::optional<std::string> pending;    // the line (answer) held queued
  int32_t putsResult = 0;
  int32_t commandResult = 0;
  ZELQUERY query{};
  int32_t queryResult = 0;
  int32_t setResult = 0;
  std::optional<std::string> setting;   // the value zelget holds for the setting asked for
  std::vector<int32_t> getResults;      // what each zelget of this call returned
  std::optional<std::string> gotValue;  // the value zelget copied out last

  bool isLive(HZEL h) const { return std::find(live.begin(), live.end(), h) != live.end(); }
  void beginCall() {
    calls.clear();
    opened = 0;
    peeked = 0;
    getsCount = 0;
    answerCount = 0;
    answersTooLarge = 0;
    delivered.reset();
    ended = false;
    timedOut = false;
    pending.reset();
    setting.reset();
    getResults.clear();
    gotValue.reset();
  }
};

World world;

void requireLive(HZEL h, const char* function) {
  require(world.isLive(h), "the C interface was called for a handle that names no session",
          [&] { return std::string(function) + " " + std::to_string(h); });
}

HZEL openSession(const char* host, int32_t port, int32_t model) {
  require(host != nullptr, "open called without a host");
  world.calls.push_back("open " + std::string(host) + " " + std::to_string(port) + " " +
                        std::to_string(model));
  if (world.input->byte() % 4 == 0 || world.live.size() >= kMaxLiveSessions) return 0;
  HZEL h = world.input->u32();
  while (h == 0 || h == 66 || world.isLive(h)) h = world.nextHandle++;
  world.live.push_back(h);
  world.opened = h;
  return h;
}

// A line of the given length. Its bytes (zero bytes among them) depend on their position and
// on the length, so a copy cut short, or one of another line, does not compare equal.
std::string lineOf(uint16_t length) {
  std::string line(length, '\0');
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>((i * 7 + length) & 0xFF);
  return line;
}

}  // namespace
}  // namespace zel::fuzz

// The C interface as the REXX package sees it in this target (the linker's --wrap sends its
// calls here). Each follows its contract in zel.h.
using zel::fuzz::world;

HZEL fakeZelopen(const char* host, int32_t port) __asm__("__wrap_zelopen");
HZEL fakeZelopen(const char* host, int32_t port) {
  return zel::fuzz::openSession(host, port, 0);
}

HZEL fakeZel3270(const char* host, int32_t port, int32_t model) __asm__("__wrap_zel3270");
HZEL fakeZel3270(const char* host, int32_t port, int32_t model) {
  zel::fuzz::require(model >= 2 && model <= 5, "zel3270 asked for a model outside 2..5",
                     [&] { return std::to_string(model); });
  return zel::fuzz::openSession(host, port, model);
}

int32_t fakeZelclose(HZEL h) __asm__("__wrap_zelclose");
int32_t fakeZelclose(HZEL h) {
  zel::fuzz::requireLive(h, "zelclose");
  world.calls.push_back("close " + std::to_string(h));
  std::erase(world.live, h);
  return 0;
}

int32_t fakeZelpeek(HZEL h, int32_t timeout) __asm__("__wrap_zelpeek");
int32_t fakeZelpeek(HZEL h, int32_t timeout) {
  zel::fuzz::requireLive(h, "zelpeek");
  world.calls.push_back("peek " + std::to_string(h) + " " + std::to_string(timeout));
  world.peeked = world.input->byte() & 1;
  return world.peeked;
}

// Lines come from the input: a length (0: the session has ended). After a call that found the
// buffer too small, the input may say another reader took that line and a new one is queued.
int32_t fakeZelgets(HZEL h, char* buffer, int32_t size) __asm__("__wrap_zelgets");
int32_t fakeZelgets(HZEL h, char* buffer, int32_t size) {
  zel::fuzz::requireLive(h, "zelgets");
  zel::fuzz::require(size <= 0 || buffer != nullptr, "zelgets given a size but no buffer");
  world.calls.push_back("gets " + std::to_string(h));
  ++world.getsCount;
  if (!world.pending || (world.input->byte() & 1) != 0) {
    world.pending = zel::fuzz::lineOf(world.input->u16());
  }
  const std::string& line = *world.pending;
  const auto length = static_cast<int32_t>(line.size());
  if (line.empty()) world.ended = true;
  if (static_cast<int64_t>(size) >= static_cast<int64_t>(length) + 1) {
    std::memcpy(buffer, line.data(), line.size());
    buffer[length] = '\0';
    if (!line.empty()) world.delivered = line;
    world.pending.reset();
    return length;
  }
  if (size > 0) buffer[0] = '\0';
  return -length;
}

// Answers come from the input: no marker in time (-1), the end (0), or an answer of 2 bytes or
// more (lines and the marker's, each ended by LF, as zelanswer never gives less); after a call
// that found the buffer too small, the input may say another reader took it and a new one is
// queued.
int32_t fakeZelanswer(HZEL h, char* buffer, int32_t size,
                      int32_t timeout) __asm__("__wrap_zelanswer");
int32_t fakeZelanswer(HZEL h, char* buffer, int32_t size, int32_t timeout) {
  zel::fuzz::requireLive(h, "zelanswer");
  zel::fuzz::require(size <= 0 || buffer != nullptr, "zelanswer given a size but no buffer");
  world.calls.push_back("answer " + std::to_string(h) + " " + std::to_string(timeout));
  ++world.answerCount;
  if (size > 0) buffer[0] = '\0';
  if (!world.pending || (world.input->byte() & 1) != 0) {
    switch (world.input->byte() % 4) {
      case 0:
        world.timedOut = true;
        return -1;
      case 1:
        world.ended = true;
        return 0;
      default:
        world.pending = zel::fuzz::lineOf(static_cast<uint16_t>(2 + world.input->u16() % 4096));
    }
  }
  const std::string& answer = *world.pending;
  const auto length = static_cast<int32_t>(answer.size());
  if (static_cast<int64_t>(size) >= static_cast<int64_t>(length) + 1) {
    std::memcpy(buffer, answer.data(), answer.size());
    buffer[length] = '\0';
    world.delivered = answer;
    world.pending.reset();
    return length;
  }
  ++world.answersTooLarge;
  return -(length + 1);
}

int32_t fakeZelputs(HZEL h, const char* data, int32_t length) __asm__("__wrap_zelputs");
int32_t fakeZelputs(HZEL h, const char* data, int32_t length) {
  zel::fuzz::requireLive(h, "zelputs");
  zel::fuzz::require(length >= 0 && (length == 0 || data != nullptr),
                     "zelputs given a length without data");
  // Recording the text reads every byte of it, inside the argument or not.
  world.calls.push_back("puts " + std::to_string(h) + " " +
                        std::string(data == nullptr ? "" : data, static_cast<size_t>(length)));
  const uint8_t answer = world.input->byte();
  world.putsResult = answer % 4 == 0 ? length - 1 - answer / 4 : length;
  return world.putsResult;
}

int32_t fakeZelcommand(HZEL h, const char* name) __asm__("__wrap_zelcommand");
int32_t fakeZelcommand(HZEL h, const char* name) {
  zel::fuzz::requireLive(h, "zelcommand");
  zel::fuzz::require(name != nullptr, "zelcommand given no name");
  world.calls.push_back("command " + std::to_string(h) + " " + name);
  // Sent (2), an unknown name (0), or a send that failed (-1).
  constexpr int32_t kResults[] = {2, 0, -1};
  world.commandResult = kResults[world.input->byte() % 3];
  return world.commandResult;
}

int32_t fakeZelquery(HZEL h, ZELQUERY* query) __asm__("__wrap_zelquery");
int32_t fakeZelquery(HZEL h, ZELQUERY* query) {
  zel::fuzz::requireLive(h, "zelquery");
  world.calls.push_back("query " + std::to_string(h));
  world.query.address = world.input->u32();
  world.query.port = world.input->u32();
  world.query.socket = world.input->u32();
  world.queryResult = static_cast<int32_t>(world.input->u32());
  if (query != nullptr) *query = world.query;
  return world.queryResult;
}

int32_t fakeZelset(HZEL h, const char* name, const char* value) __asm__("__wrap_zelset");
int32_t fakeZelset(HZEL h, const char* name, const char* value) {
  zel::fuzz::requireLive(h, "zelset");
  zel::fuzz::require(name != nullptr && value != nullptr, "zelset given no name or no value");
  world.calls.push_back("set " + std::to_string(h) + " " + name + " " + value);
  world.setResult = world.input->byte() & 1;
  return world.setResult;
}

// Values come from the input: a length of letters (0: no value, or no such name), which the
// input may change between two calls, as another thread's zelset would.
int32_t fakeZelget(HZEL h, const char* name, char* buffer, int32_t size) __asm__("__wrap_zelget");
int32_t fakeZelget(HZEL h, const char* name, char* buffer, int32_t size) {
  zel::fuzz::requireLive(h, "zelget");
  zel::fuzz::require(name != nullptr, "zelget given no name");
  zel::fuzz::require(size <= 0 || buffer != nullptr, "zelget given a size but no buffer");
  world.calls.push_back("get " + std::to_string(h) + " " + name);
  if (!world.setting || (world.input->byte() & 1) != 0) {
    const uint16_t length = world.input->u16() % 512;
    world.setting = std::string(length, 'v');
    for (size_t i = 0; i < length; ++i) (*world.setting)[i] = static_cast<char>('a' + i % 26);
  }
  const std::string& value = *world.setting;
  const auto length = static_cast<int32_t>(value.size());
  int32_t result = length;
  if (static_cast<int64_t>(size) >= static_cast<int64_t>(length) + 1) {
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    world.gotValue = value;
  } else {
    if (size > 0) buffer[0] = '\0';
    result = -(length + 1);
  }
  world.getResults.push_back(result);
  return result;
}

// The handle table: a live handle finds a non-null pointer that no one ever dereferences.
std::shared_ptr<zel::Session> fakeFindSession(HZEL h) __asm__("__wrap__ZN3zel11findSessionEj");
std::shared_ptr<zel::Session> fakeFindSession(HZEL h) {
  alignas(std::max_align_t) static unsigned char standIn[1];
  if (!world.isLive(h)) return nullptr;
  return std::shared_ptr<zel::Session>(std::shared_ptr<void>(),
                                       reinterpret_cast<zel::Session*>(standIn));
}

namespace zel::fuzz {
namespace {

// One argument as the entry point receives it; `bytes` is its exact-size allocation.
struct Argument {
  std::unique_ptr<char[]> bytes;
  ULONG length = 0;

  bool given() const { return bytes != nullptr && length != 0; }
  // The text up to the first zero byte, as a C function would see it.
  std::string cText() const {
    if (bytes == nullptr) return {};
    const std::string whole(bytes.get(), length);
    return whole.substr(0, whole.find('\0'));
  }
  // A number as docs/rexx.md has it: digits with an optional sign, nothing else; a zero byte ends
  // the text and the value wraps at 32 bits.
  std::optional<int32_t> number() const {
    if (!given()) return std::nullopt;
    std::string text = cText();
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
      negative = text[0] == '-';
      text.erase(0, 1);
    }
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
  }
  // The whole text, zero bytes included, as the entry point copies it.
  std::string wholeText() const {
    return bytes == nullptr ? std::string() : std::string(bytes.get(), length);
  }
  // The session a handle text names: an unsigned number that is a live handle, else 0.
  HZEL handle() const {
    if (!given() || bytes[0] < '0' || bytes[0] > '9') return 0;
    const auto value = number();
    if (!value) return 0;
    const auto h = static_cast<HZEL>(*value);
    return world.isLive(h) ? h : 0;
  }
};

// Kinds by the top two bits of the first byte: no pointer (with a length of 0, or of four
// bytes that follow); a short text of up to 63 bytes; a long one of up to 1023 bytes, padded
// with 'x' where the input runs out; the decimal text of a live handle.
Argument readArgument(Input& input) {
  const uint8_t kind = input.byte();
  Argument argument;
  std::string text;
  switch (kind >> 6) {
    case 0:
      argument.length = (kind & 0x20) != 0 ? input.u32() : 0;
      return argument;
    case 1: {
      const auto piece = input.bytes(kind & 0x3F);
      text.assign(piece.begin(), piece.end());
      break;
    }
    case 2: {
      const size_t length = input.u16() % 1024;
      const auto piece = input.bytes(length);
      text.assign(piece.begin(), piece.end());
      text.resize(length, 'x');
      break;
    }
    default:
      text = world.live.empty() ? "1" : std::to_string(world.live[kind % world.live.size()]);
      break;
  }
  argument.length = static_cast<ULONG>(text.size());
  argument.bytes = std::make_unique<char[]>(text.size());
  std::memcpy(argument.bytes.get(), text.data(), text.size());
  return argument;
}

// The buffer Regina offers for the result: none (0), its usual 256 bytes (255), or 0 to 253.
struct ResultBuffer {
  std::unique_ptr<char[]> bytes;
  ULONG capacity = 0;
};

ResultBuffer readResultBuffer(Input& input) {
  const uint8_t choice = input.byte();
  ResultBuffer buffer;
  if (choice == 0) return buffer;
  buffer.capacity = choice == 255 ? RXAUTOBUFLEN : choice - 1;
  buffer.bytes = std::make_unique<char[]>(buffer.capacity);
  return buffer;
}

// What one call must do: its return code, result text and the C calls it makes.
struct Expected {
  APIRET code = kIncorrectCall;
  std::string result;
  std::vector<std::string> calls;
};

Expected refused() {
  return {};
}

Expected served(std::string result, std::vector<std::string> calls = {}) {
  return {kServed, std::move(result), std::move(calls)};
}

// Telnet (two arguments at most) and Tn3270 (three, the third the model).
Expected expectOpen(const std::vector<Argument>& argv, bool threeArguments) {
  const size_t argc = argv.size();
  if (argc < 1 || argc > (threeArguments ? 3u : 2u)) return refused();
  // An omitted or empty port goes to the open as 0, which picks the default (23, or 992 over
  // TLS).
  int32_t port = 0;
  if (argc >= 2 && argv[1].given()) {
    const auto value = argv[1].number();
    if (!value) return refused();
    port = *value;
  }
  int32_t model = threeArguments ? 2 : 0;
  if (argc == 3 && argv[2].given()) {
    const auto value = argv[2].number();
    if (!value) return refused();
    if (*value != 0) model = *value;
    if (model < 2 || model > 5) return refused();
  }
  if (!argv[0].given()) return refused();
  return served(
      world.opened == 0 ? "" : std::to_string(world.opened),
      {"open " + argv[0].cText() + " " + std::to_string(port) + " " + std::to_string(model)});
}

// The timeout of Tget and Tanswer, which take (handle [, timeout]): 0 when omitted; nothing (a
// refused call) for another count of arguments or a timeout that is no number.
std::optional<int32_t> readTimeout(const std::vector<Argument>& argv) {
  if (argv.size() < 1 || argv.size() > 2) return std::nullopt;
  return argv.size() == 2 ? argv[1].number() : 0;
}

Expected expectTget(const std::vector<Argument>& argv) {
  const auto read = readTimeout(argv);
  if (!read) return refused();
  const int32_t timeout = *read;
  const HZEL h = argv[0].handle();
  if (h == 0) return served("");
  Expected expected = served("");
  if (timeout != 0) {
    expected.calls.push_back("peek " + std::to_string(h) + " " + std::to_string(timeout));
    if (world.peeked == 0) return expected;
  }
  require(world.getsCount >= 1 && world.getsCount <= kReadAttempts,
          "Tget asked for a line no time or more often than it may",
          [&] { return std::to_string(world.getsCount); });
  for (int32_t i = 0; i < world.getsCount; ++i)
    expected.calls.push_back("gets " + std::to_string(h));
  if (world.delivered) {
    expected.result = *world.delivered;
  } else if (!world.ended) {
    expected.code = kIncorrectCall;
  }
  return expected;
}

// Tanswer takes the handle and timeout as Tget does; an omitted one, or one of 0 or less, waits
// without limit (-1). No marker in time and the end are the empty string.
Expected expectTanswer(const std::vector<Argument>& argv) {
  const auto read = readTimeout(argv);
  if (!read) return refused();
  const int32_t timeout = *read;
  const HZEL h = argv[0].handle();
  if (h == 0) return served("");
  // It asks again only after a result that named a larger buffer, and gives up (40) when it got
  // nothing else in kReadAttempts calls.
  const bool ranOut = world.answerCount == world.answersTooLarge;
  require(
      ranOut ? world.answerCount == kReadAttempts : world.answerCount == world.answersTooLarge + 1,
      "Tanswer asked for the answer again after an answer, a timeout or the end, or gave up "
      "before its attempts ran out",
      [&] { return std::to_string(world.answerCount); });
  Expected expected = served("");
  for (int32_t i = 0; i < world.answerCount; ++i) {
    expected.calls.push_back("answer " + std::to_string(h) + " " +
                             std::to_string(timeout <= 0 ? -1 : timeout));
  }
  if (ranOut) {
    expected.code = kIncorrectCall;
  } else if (world.delivered) {
    expected.result = *world.delivered;
  }
  return expected;
}

Expected expectTput(const std::vector<Argument>& argv) {
  if (argv.size() != 2 || argv[1].length > 256) return refused();
  const HZEL h = argv[0].handle();
  if (h == 0) return refused();
  const std::string text =
      argv[1].bytes == nullptr ? std::string() : std::string(argv[1].bytes.get(), argv[1].length);
  const auto length = static_cast<int32_t>(text.size());
  return served(world.putsResult == length ? "0" : "1", {"puts " + std::to_string(h) + " " + text});
}

Expected expectTctl(const std::vector<Argument>& argv) {
  if (argv.size() < 1 || argv.size() > 2) return refused();
  const HZEL h = argv[0].handle();
  if (h == 0) return refused();
  if (argv.size() == 2) {
    return served(world.commandResult > 0 ? "0" : "1",
                  {"command " + std::to_string(h) + " " + argv[1].cText()});
  }
  // The address and port come from the peer setting, for either family; without a value
  // (none, or none that fits) they show as 0.0.0.0 and 0.
  const bool gotPeer = !world.getResults.empty() && world.getResults.back() > 0 && world.gotValue;
  const std::string peer = gotPeer ? *world.gotValue : "0.0.0.0 0";
  return served(std::to_string(world.queryResult) + " " +
                    std::to_string(static_cast<int>(world.query.socket)) + " " + peer,
                {"query " + std::to_string(h), "get " + std::to_string(h) + " peer"});
}

// A setting's name or value goes to the C interface only without a zero byte in it.
bool settingText(const Argument& argument) {
  return argument.wholeText().find('\0') == std::string::npos;
}

Expected expectTset(const std::vector<Argument>& argv) {
  if (argv.size() != 3) return refused();
  const HZEL h = argv[0].handle();
  if (h == 0) return refused();
  if (!settingText(argv[1]) || !settingText(argv[2])) return served("1");
  return served(
      world.setResult == 1 ? "0" : "1",
      {"set " + std::to_string(h) + " " + argv[1].wholeText() + " " + argv[2].wholeText()});
}

// Tsetting asks once with a buffer of its own, and once more with the size the first call
// named when the value did not fit; the result is the value the last call copied out.
Expected expectTsetting(const std::vector<Argument>& argv) {
  if (argv.size() != 2) return refused();
  const HZEL h = argv[0].handle();
  if (h == 0 || !settingText(argv[1])) return served("");
  const auto& results = world.getResults;
  require(results.size() == 1 || (results.size() == 2 && results[0] < 0),
          "Tsetting asked for the value no time, more than twice, or again after it fit",
          [&] { return std::to_string(results.size()); });
  Expected expected = served(results.back() > 0 && world.gotValue ? *world.gotValue : "");
  for (size_t i = 0; i < results.size(); ++i) {
    expected.calls.push_back("get " + std::to_string(h) + " " + argv[1].wholeText());
  }
  return expected;
}

Expected expectTquit(const std::vector<Argument>& argv) {
  if (argv.size() != 1) return refused();
  const HZEL h = argv[0].handle();
  if (h == 0) return served("1");
  return served("0", {"close " + std::to_string(h)});
}

using EntryPoint = APIRET (*)(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
struct Function {
  const char* name;
  EntryPoint entry;
};
constexpr Function kFunctions[] = {
    {"Telnet", Telnet}, {"Tn3270", Tn3270},     {"Tget", Tget},
    {"Tput", Tput},     {"Tctl", Tctl},         {"Tquit", Tquit},
    {"Tset", Tset},     {"Tsetting", Tsetting}, {"Tanswer", Tanswer}};

std::string describe(const Function& function, const std::vector<Argument>& argv) {
  std::string text = std::string(function.name) + "(";
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i != 0) text += ", ";
    if (argv[i].bytes == nullptr) {
      text += "NULL/" + std::to_string(argv[i].length);
    } else {
      text +=
          "'" + hex({reinterpret_cast<const uint8_t*>(argv[i].bytes.get()), argv[i].length}) + "'";
    }
  }
  return text + ")";
}

// One call through the entry point, checked; returns the result buffer to its owner.
void call(Input& input) {
  const Function& function = kFunctions[input.byte() % std::size(kFunctions)];
  const size_t argc = input.byte() % 5;
  std::vector<Argument> argv;
  for (size_t i = 0; i < argc; ++i) argv.push_back(readArgument(input));
  ResultBuffer buffer = readResultBuffer(input);

  // Snapshot of the live handles: the oracle judges the arguments as they stood at the call.
  const std::vector<HZEL> liveBefore = world.live;
  std::vector<RXSTRING> rexxArgs(argc);
  for (size_t i = 0; i < argc; ++i) MAKERXSTRING(rexxArgs[i], argv[i].bytes.get(), argv[i].length);
  RXSTRING result;
  MAKERXSTRING(result, buffer.bytes.get(),
               buffer.bytes == nullptr ? RXAUTOBUFLEN : buffer.capacity);

  world.beginCall();
  const APIRET code =
      function.entry(function.name, static_cast<ULONG>(argc), rexxArgs.data(), "SESSION", &result);
  // A result in a buffer of the interpreter's allocator is the caller's to free.
  std::unique_ptr<char, decltype(&RexxFreeMemory)> allocated(
      result.strptr != buffer.bytes.get() ? result.strptr : nullptr, &RexxFreeMemory);

  const auto what = [&] { return describe(function, argv); };
  require(code == kServed || code == kIncorrectCall, "return code is neither 0 nor 40",
          [&] { return what() + " gave " + std::to_string(code); });

  const std::vector<HZEL> liveAfter = world.live;
  world.live = liveBefore;
  Expected expected;
  const std::string name = function.name;
  if (name == "Telnet") expected = expectOpen(argv, false);
  if (name == "Tn3270") expected = expectOpen(argv, true);
  if (name == "Tget") expected = expectTget(argv);
  if (name == "Tput") expected = expectTput(argv);
  if (name == "Tctl") expected = expectTctl(argv);
  if (name == "Tquit") expected = expectTquit(argv);
  if (name == "Tset") expected = expectTset(argv);
  if (name == "Tsetting") expected = expectTsetting(argv);
  if (name == "Tanswer") expected = expectTanswer(argv);
  world.live = liveAfter;

  require(code == expected.code, "wrong return code", [&] {
    return what() + " gave " + std::to_string(code) + ", expected " + std::to_string(expected.code);
  });
  require(world.calls == expected.calls, "wrong calls of the C interface", [&] {
    std::string text = what() + " made:";
    for (const auto& c : world.calls) text += " [" + c + "]";
    text += " instead of:";
    for (const auto& c : expected.calls) text += " [" + c + "]";
    return text;
  });
  if (code == kIncorrectCall) {
    require(result.strptr == buffer.bytes.get(), "a refused call replaced the result buffer", what);
    return;
  }
  if (result.strptr == buffer.bytes.get() && buffer.bytes != nullptr) {
    require(result.strlength == 0 || result.strlength < buffer.capacity,
            "result runs past the interpreter's buffer", what);
  }
  require(result.strlength == expected.result.size(), "result of the wrong length", [&] {
    return what() + " gave " + std::to_string(result.strlength) + " bytes, expected " +
           std::to_string(expected.result.size());
  });
  if (!expected.result.empty()) {
    require(result.strptr != nullptr &&
                std::memcmp(result.strptr, expected.result.data(), expected.result.size()) == 0 &&
                result.strptr[result.strlength] == '\0',
            "wrong result text", what);
  }
}

void resetWorld(Input& input) {
  world = World{};
  world.input = &input;
  world.live = {1, 3, 4294967295u};
}

// The target is only meaningful if the entry points really reach the fakes above.
void checkTheFakesAreLinkedIn() {
  Input input({});
  resetWorld(input);
  char handle[] = {'3'};
  RXSTRING argument;
  MAKERXSTRING(argument, handle, 1);
  char buffer[8] = {};
  RXSTRING result;
  MAKERXSTRING(result, buffer, sizeof buffer);
  if (Tquit("Tquit", 1, &argument, "SESSION", &result) != kServed || result.strlength != 1 ||
      buffer[0] != '0' || world.isLive(3)) {
    fail("Tquit did not reach the pretend sessions: check the --wrap link options");
  }
}

}  // namespace
}  // namespace zel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zel::fuzz::checkTheFakesAreLinkedIn();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel::fuzz;
  Input input({data, size});
  resetWorld(input);
  for (size_t calls = 0; calls < kMaxCalls && !input.done(); ++calls) call(input);
  world.input = nullptr;
  return 0;
}
