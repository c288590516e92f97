// The REXX function package: Regina's external-function entry points over the C interface.
//
// A script registers ZelLoadFuncs (module "Zel") and calls it; it registers the eleven script
// functions under the same module and entry point names. Each function checks its arguments,
// maps the call onto the C functions and returns its result as a string. Returning 40 makes
// Regina raise its "Incorrect call to routine"; failures of the connection are never that:
// a failed open is the empty string, a failed send "1", an ended session an empty Tget.
//
// These are C entry points called by the interpreter, so nothing may escape them: every body
// runs under `served`, which turns an exception (only allocation can raise one) into 40.
#define INCL_RXFUNC
#include <dlfcn.h>
#include <rexxsaa.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "handles.h"
#include "zel.h"

#define REXX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr APIRET kServed = 0;
constexpr APIRET kIncorrectCall = 40;  // Regina: "Incorrect call to routine"

// Regina resolves the module name to libzel.so (it tries libZel.so, then libzel.so).
constexpr char kModule[] = "Zel";
constexpr const char* kFunctions[] = {"Telnet",  "Tget",    "Tput", "Tctl",     "Tquit",  "Tn3270",
                                      "Tscreen", "Tcursor", "Tset", "Tsetting", "Tanswer"};

constexpr int32_t kDefaultModel = 2;
constexpr ULONG kMaxPutText = 256;  // longer Tput texts are refused with 40, nothing is sent

// A line is at most one session pool (64 KB), so this many retries with a buffer sized to the
// line just seen only run out when other readers of the same session keep taking lines.
constexpr int kReadAttempts = 8;

// Regina's API as the interpreter that called us provides it. The package only ever runs inside
// a Regina process, so the library does not link libregina: C programs need no REXX interpreter,
// and the calls bind to the interpreter instance that is already there. An entry point that
// cannot be found is null, and a call that needs it is refused with 40.
struct Interpreter {
  decltype(&RexxAllocateMemory) allocateMemory;
  decltype(&RexxFreeMemory) freeMemory;
  decltype(&RexxRegisterFunctionDll) registerFunctionDll;
  decltype(&RexxDeregisterFunction) deregisterFunction;
};

template <typename Function>
void resolve(void* scope, const char* name, Function& entry) {
  if (entry == nullptr) entry = reinterpret_cast<Function>(dlsym(scope, name));
}

const Interpreter& interpreter() {
  static const Interpreter api = [] {
    Interpreter found{};
    // The regina program links libregina.so.3, so its symbols are in the global scope; a host
    // program that opened Regina itself with RTLD_LOCAL is searched through that library, only
    // when it is loaded already (RTLD_NOLOAD never loads it).
    void* scopes[] = {RTLD_DEFAULT, dlopen("libregina.so.3", RTLD_LAZY | RTLD_NOLOAD)};
    for (void* scope : scopes) {
      if (scope == nullptr) continue;
      resolve(scope, "RexxAllocateMemory", found.allocateMemory);
      resolve(scope, "RexxFreeMemory", found.freeMemory);
      resolve(scope, "RexxRegisterFunctionDll", found.registerFunctionDll);
      resolve(scope, "RexxDeregisterFunction", found.deregisterFunction);
    }
    // The NOLOAD handle only counted a reference to a library that stays loaded.
    if (scopes[1] != nullptr) dlclose(scopes[1]);
    return found;
  }();
  return api;
}

// Memory from the interpreter's allocator, which the interpreter frees; null when there is none.
char* allocateMemory(ULONG size) {
  const auto allocate = interpreter().allocateMemory;
  return allocate == nullptr ? nullptr : static_cast<char*>(allocate(size));
}

void freeMemory(char* memory) {
  if (const auto release = interpreter().freeMemory; release != nullptr) release(memory);
}

bool given(const RXSTRING& arg) {
  return arg.strptr != nullptr && arg.strlength != 0;
}

// A copy that ends with a zero byte, whatever the interpreter put after the argument.
std::string text(const RXSTRING& arg) {
  return arg.strptr == nullptr ? std::string() : std::string(arg.strptr, arg.strlength);
}

// Stores the value of an optionally signed decimal number and returns 1, or returns 0 and
// stores nothing. No blanks are allowed; a zero byte ends the text, so a zero byte before the
// first digit leaves no number at all ('00'x is as empty as ''); the arithmetic wraps at 32
// bits, so the unsigned decimal text of any HZEL reads back as that HZEL.
int numeric(const char* digits, ULONG length, int32_t* value) {
  if (digits == nullptr || length == 0) return 0;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    ++digits;
    --length;
  }
  if (length == 0 || digits[0] == '\0') return 0;
  uint32_t accumulated = 0;
  for (ULONG i = 0; i < length && digits[i] != '\0'; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return 0;
    accumulated = accumulated * 10 + static_cast<uint32_t>(digits[i] - '0');
  }
  *value = static_cast<int32_t>(negative ? 0u - accumulated : accumulated);
  return 1;
}

int numeric(const RXSTRING& arg, int32_t* value) {
  return numeric(arg.strptr, arg.strlength, value);
}

// The live session a handle argument names, or 0: an omitted, signed, malformed, made-up,
// stale or closed handle names none.
HZEL rzelhandle(const RXSTRING& arg) {
  if (!given(arg) || arg.strptr[0] < '0' || arg.strptr[0] > '9') return 0;
  int32_t value = 0;
  if (!numeric(arg, &value)) return 0;
  const auto hzel = static_cast<HZEL>(value);
  return zel::findSession(hzel) ? hzel : 0;
}

void setEmpty(PRXSTRING result) {
  if (result->strptr != nullptr && result->strlength != 0) result->strptr[0] = '\0';
  result->strlength = 0;
}

// Copies `value` and a zero byte into the interpreter's result buffer, or into a larger one
// from the interpreter's allocator (which the interpreter frees) when it is too small.
bool setResult(PRXSTRING result, std::string_view value) {
  if (result->strptr == nullptr || result->strlength < value.size() + 1) {
    char* larger = allocateMemory(static_cast<ULONG>(value.size() + 1));
    if (larger == nullptr) return false;
    result->strptr = larger;
  }
  std::memcpy(result->strptr, value.data(), value.size());
  result->strptr[value.size()] = '\0';
  result->strlength = value.size();
  return true;
}

// Serves the call with `value` as its result; 40 only when no buffer could be had for it.
APIRET answer(PRXSTRING result, std::string_view value) {
  return setResult(result, value) ? kServed : kIncorrectCall;
}

APIRET flag(PRXSTRING result, bool failed) {
  return answer(result, failed ? "1" : "0");
}

// Answers with the handle's unsigned decimal text.
APIRET rzelvar(PRXSTRING result, HZEL hzel) {
  return answer(result, std::to_string(hzel));
}

APIRET opened(PRXSTRING result, HZEL hzel) {
  if (hzel == 0) {
    setEmpty(result);
    return kServed;
  }
  return rzelvar(result, hzel);
}

// What `read` copies into the interpreter's buffer: the next line (zelgets) or answer
// (zelanswer). `read(buffer, size)` returns the length copied, or minus the size it needs when
// what it would copy does not fit and stays queued; that is then read into a buffer from the
// interpreter's allocator, so the script always gets all of it and never a negative length.
template <typename Read>
APIRET readInto(PRXSTRING result, Read read) {
  char* buffer = result->strptr;
  const ULONG available = buffer == nullptr ? 0 : result->strlength;
  auto size = static_cast<int32_t>(std::min<ULONG>(available, std::numeric_limits<int32_t>::max()));
  char* allocated = nullptr;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const int32_t length = read(buffer, size);
    if (length >= 0) {
      result->strptr = buffer;
      result->strlength = static_cast<ULONG>(length);
      return kServed;
    }
    const int64_t needed = -static_cast<int64_t>(length);
    char* larger = allocateMemory(static_cast<ULONG>(needed));
    if (larger == nullptr) break;
    if (allocated != nullptr) freeMemory(allocated);
    allocated = buffer = larger;
    size = static_cast<int32_t>(needed);
  }
  if (allocated != nullptr) freeMemory(allocated);
  return kIncorrectCall;
}

APIRET readLine(HZEL hzel, PRXSTRING result) {
  return readInto(result, [hzel](char* buffer, int32_t size) {
    const int32_t length = zelgets(hzel, buffer, size);
    return length < 0 ? length - 1 : length;  // zelgets gives the line's length, not the room
  });
}

// The arguments (handle [, timeout]) of Tget and Tanswer: false, for error 40, unless there are one
// or two and a timeout given is a number; an omitted timeout is 0.
bool readArguments(ULONG argc, PRXSTRING argv, HZEL& hzel, int32_t& timeout) {
  if (argc < 1 || argc > 2) return false;
  timeout = 0;
  if (argc == 2 && !numeric(argv[1], &timeout)) return false;
  hzel = rzelhandle(argv[0]);
  return true;
}

// A setting's name or value as the C interface takes it; nothing for a text with a zero byte,
// which the C string would cut short and so change.
std::optional<std::string> settingText(const RXSTRING& arg) {
  std::string value = text(arg);
  if (value.find('\0') != std::string::npos) return std::nullopt;
  return value;
}

// The port argument of Telnet and Tn3270: 0 when omitted or empty, which leaves the default to
// the open (23, or 992 over TLS); nothing (which the caller refuses) when it is not a number.
std::optional<int32_t> portArgument(ULONG argc, PRXSTRING argv) {
  int32_t port = 0;
  if (argc >= 2 && given(argv[1]) && !numeric(argv[1], &port)) return std::nullopt;
  return port;
}

template <typename Body>
APIRET served(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return kIncorrectCall;
  }
}

}  // namespace

REXX_EXPORT APIRET ZelLoadFuncs(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
  const auto registerFunction = interpreter().registerFunctionDll;
  if (registerFunction == nullptr) return kIncorrectCall;
  for (const char* name : kFunctions) registerFunction(name, kModule, name);
  setEmpty(result);
  return kServed;
}

REXX_EXPORT APIRET ZelDropFuncs(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
  const auto deregisterFunction = interpreter().deregisterFunction;
  if (deregisterFunction == nullptr) return kIncorrectCall;
  for (const char* name : kFunctions) deregisterFunction(name);
  setEmpty(result);
  return kServed;
}

// Telnet(host [, port]): the handle text of a new line-mode session, or empty.
REXX_EXPORT APIRET Telnet(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  return served([&] {
    if (argc < 1 || argc > 2) return kIncorrectCall;
    const auto port = portArgument(argc, argv);
    if (!given(argv[0]) || !port) return kIncorrectCall;
    return opened(result, zelopen(text(argv[0]).c_str(), *port));
  });
}

// Tn3270(host [, port [, model]]): the handle text of a new 3270 session, or empty.
REXX_EXPORT APIRET Tn3270(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  return served([&] {
    if (argc < 1 || argc > 3) return kIncorrectCall;
    const auto port = portArgument(argc, argv);
    int32_t model = kDefaultModel;
    if (argc == 3 && given(argv[2])) {
      if (!numeric(argv[2], &model))
        model = 0;
      else if (model == 0)
        model = kDefaultModel;
      else if (model < 2 || model > 5)
        model = 0;
    }
    if (!given(argv[0]) || !port || model == 0) return kIncorrectCall;
    return opened(result, zel3270(text(argv[0]).c_str(), *port, model));
  });
}

// Tget(handle [, timeout]): the next line; empty when none came within the timeout (in
// milliseconds; none waits until a line comes), when the session has ended or when the
// handle names no session.
REXX_EXPORT APIRET Tget(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  return served([&] {
    HZEL hzel = 0;
    int32_t timeout = 0;
    if (!readArguments(argc, argv, hzel, timeout)) return kIncorrectCall;
    if (hzel == 0 || (timeout != 0 && zelpeek(hzel, timeout) == 0)) {
      setEmpty(result);
      return kServed;
    }
    return readLine(hzel, result);
  });
}

// Tanswer(handle [, timeout]): the lines up to and with the next quiet marker, each followed by
// LF, as zelanswer takes them; empty when no marker came within the timeout (in milliseconds; none,
// or one of 0 or less, waits as long as it takes), when the session has ended or when the handle
// names no session.
REXX_EXPORT APIRET Tanswer(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  return served([&] {
    HZEL hzel = 0;
    int32_t timeout = 0;
    if (!readArguments(argc, argv, hzel, timeout)) return kIncorrectCall;
    if (hzel == 0) {
      setEmpty(result);
      return kServed;
    }
    if (timeout <= 0) timeout = -1;
    return readInto(result, [hzel, timeout](char* buffer, int32_t size) {
      const int32_t length = zelanswer(hzel, buffer, size, timeout);
      return length == -1 ? 0 : length;  // no marker in time: the empty string
    });
  });
}

// Tput(handle, text): "0" when all of the text was sent, else "1".
REXX_EXPORT APIRET Tput(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  return served([&] {
    if (argc != 2 || argv[1].strlength > kMaxPutText) return kIncorrectCall;
    const HZEL hzel = rzelhandle(argv[0]);
    if (hzel == 0) return kIncorrectCall;
    const auto length = static_cast<int32_t>(argv[1].strptr == nullptr ? 0 : argv[1].strlength);
    return flag(result, zelputs(hzel, argv[1].strptr, length) != length);
  });
}

// Tctl(handle): "error socket address port", the address dotted IPv4 or IPv6 ("::1").
// Tctl(handle, command): "0" when the telnet
// command was sent, else "1".
REXX_EXPORT APIRET Tctl(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  return served([&] {
    if (argc < 1 || argc > 2) return kIncorrectCall;
    const HZEL hzel = rzelhandle(argv[0]);
    if (hzel == 0) return kIncorrectCall;
    if (argc == 2) return flag(result, zelcommand(hzel, text(argv[1]).c_str()) != 2);
    ZELQUERY query{};
    const int32_t error = zelquery(hzel, &query);
    // The peer setting holds "address port" for either family; a handle that names no session
    // has none, and shows as address 0.0.0.0 and port 0 as before.
    char peer[64] = "0.0.0.0 0";
    if (zelget(hzel, "peer", peer, sizeof peer) <= 0) std::strcpy(peer, "0.0.0.0 0");
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%i %i %s", static_cast<int>(error),
                                     static_cast<int>(query.socket), peer);
    if (length < 0) return kIncorrectCall;
    return answer(result, std::string_view(line, static_cast<size_t>(length)));
  });
}

// Tscreen(handle): the text zelscreen copies, rows ended by LF; empty for a line-mode session
// or a handle that names no session.
REXX_EXPORT APIRET Tscreen(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  return served([&] {
    if (argc != 1) return kIncorrectCall;
    const HZEL hzel = rzelhandle(argv[0]);
    // The largest screen: 27 rows of 132 characters of up to 3 bytes, their LFs and a zero.
    std::string screen(27 * (132 * 3 + 1) + 1, '\0');
    const int32_t length =
        hzel == 0 ? 0 : zelscreen(hzel, screen.data(), static_cast<int32_t>(screen.size()));
    if (length <= 0) {
      setEmpty(result);
      return kServed;
    }
    return answer(result, std::string_view(screen.data(), static_cast<size_t>(length)));
  });
}

// Tcursor(handle): "row column rows columns", counted from 1, for the screen Tscreen shows;
// empty for a line-mode session or a handle that names no session.
REXX_EXPORT APIRET Tcursor(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  return served([&] {
    if (argc != 1) return kIncorrectCall;
    const HZEL hzel = rzelhandle(argv[0]);
    ZELCURSOR cursor{};
    if (hzel == 0 || zelcursor(hzel, &cursor) == 0) {
      setEmpty(result);
      return kServed;
    }
    char line[48];
    const int length = std::snprintf(line, sizeof line, "%i %i %i %i", static_cast<int>(cursor.row),
                                     static_cast<int>(cursor.column), static_cast<int>(cursor.rows),
                                     static_cast<int>(cursor.columns));
    if (length < 0) return kIncorrectCall;
    return answer(result, std::string_view(line, static_cast<size_t>(length)));
  });
}

// Tset(handle, name, value): "0" when the setting took effect, else "1" (an unknown or read-only
// name, one of the other mode, a value refused: nothing changed).
REXX_EXPORT APIRET Tset(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  return served([&] {
    if (argc != 3) return kIncorrectCall;
    const HZEL hzel = rzelhandle(argv[0]);
    if (hzel == 0) return kIncorrectCall;
    const auto name = settingText(argv[1]);
    const auto value = settingText(argv[2]);
    return flag(result, !name || !value || zelset(hzel, name->c_str(), value->c_str()) != 1);
  });
}

// Tsetting(handle, name): the setting's value as zelget gives it; empty for an unknown name, one
// of the other mode, an empty value, or a handle that names no session.
REXX_EXPORT APIRET Tsetting(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  return served([&] {
    if (argc != 2) return kIncorrectCall;
    const HZEL hzel = rzelhandle(argv[0]);
    const auto name = settingText(argv[1]);
    std::string value;
    int32_t length = 0;
    if (hzel != 0 && name) {
      // The first call gives the size of a longer value (a prompt); the value can change in
      // between, so the second may again be too small, and then the result is what it wrote.
      char small[64];
      length = zelget(hzel, name->c_str(), small, sizeof small);
      if (length > 0) value.assign(small, static_cast<size_t>(length));
      if (length < 0) {
        value.resize(static_cast<size_t>(-static_cast<int64_t>(length)));
        length = zelget(hzel, name->c_str(), value.data(), static_cast<int32_t>(value.size()));
        value.resize(length > 0 ? static_cast<size_t>(length) : 0);
      }
    }
    if (value.empty()) {
      setEmpty(result);
      return kServed;
    }
    return answer(result, value);
  });
}

// Tquit(handle): "0" when the session was closed, "1" when the handle named none.
REXX_EXPORT APIRET Tquit(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  return served([&] {
    if (argc != 1) return kIncorrectCall;
    const HZEL hzel = rzelhandle(argv[0]);
    if (hzel != 0) zelclose(hzel);
    return flag(result, hzel == 0);
  });
}
