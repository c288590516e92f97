// A session's settings: what zelset changes and zelget reads, and the ZEL_SET variable that
// applies them to every session a process opens.
//
// The receiver thread reads the settings while callers change them, so each value is an atomic
// read without a lock; the prompt, a compiled expression, is swapped whole under a mutex and the
// receiver picks up a new one by its version number.
#pragma once

#include <regex.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code_pages.h"

namespace zel {

// A compiled prompt: a POSIX extended regular expression, matched by the C library.
class Prompt {
 public:
  // Null when `pattern` is empty or does not compile.
  static std::shared_ptr<const Prompt> compile(std::string_view pattern);
  ~Prompt();
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;

  // Whether the expression matches somewhere in `text` (which may hold any bytes, NUL too).
  bool matches(std::span<const uint8_t> text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  explicit Prompt(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
  regex_t regex_{};
};

class Settings {
 public:
  // The silence after which the quiet marker comes, and its bounds.
  static constexpr int32_t kDefaultQuietMs = 1000;
  static constexpr int32_t kMinQuietMs = 1;
  static constexpr int32_t kMaxQuietMs = 60000;

  // The mode a session runs in decides which names it knows: `quiet`, `tlslegacy` and `peer` in
  // both, `prompt` in line mode, `ready`, `lockwait`, `lines`, `keyboard`, `cursor`, `fields`,
  // `codepage`, `tn3270e` and `lu` in 3270 mode. The session itself answers `keyboard`, `cursor`,
  // `fields`, `peer` and `lu` and moves the cursor; these are not kept here. `tn3270e` ("on" or
  // "off") matters only while the session connects: it is set through ZEL_SET (applyPairs), and
  // zelset refuses it as read only; its value read back is what was negotiated, which the
  // session answers.
  explicit Settings(bool tn3270) : tn3270_(tn3270) {}
  // Settings as a session starts with them, never changed: for interpreters made without a
  // session (tests, tools).
  static const Settings& defaults(bool tn3270);

  enum class Result { Applied, UnknownName, OtherMode, ReadOnly, BadValue, ScreenOnly };
  // When a setting is applied: while the session opens (ZEL_SET), or once it is open (zelset).
  // A setting of the connection itself (`tlslegacy`) can be applied only while it opens.
  enum class When { Opening, Open };
  // Applies one setting; on anything but Applied nothing changed. ScreenOnly: `cursor`, which
  // the session's screen takes (zelset), not the settings.
  Result set(std::string_view name, std::string_view value, When when = When::Open);
  // The value of a setting this object keeps as text; false for a name it does not keep (the
  // session answers `keyboard` and `peer` itself).
  bool get(std::string_view name, std::string& value) const;
  // Whether `name` is a setting of some mode (known), and of this session's mode.
  static bool known(std::string_view name);
  bool ofThisMode(std::string_view name) const;

  int32_t quietMs() const { return quietMs_.load(std::memory_order_relaxed); }
  // 3270: a record that unlocks the keyboard brings the quiet marker at once.
  bool readyOnUnlock() const { return readyOnUnlock_.load(std::memory_order_relaxed); }
  // 3270: the limit of zelputs' wait for the keyboard, in milliseconds; -1 for none.
  int32_t lockWaitMs() const { return lockWaitMs_.load(std::memory_order_relaxed); }
  // 3270: whether TN3270E is accepted when the host offers it.
  bool tn3270eOffered() const { return tn3270e_.load(std::memory_order_relaxed); }
  // 3270: screen rows are queued as lines (`lines` on, the default). Off, only the quiet marker
  // and event lines are: a caller that uses the screen alone and never reads rows cannot fill
  // the queue, which would hold the receiver and so the screen still.
  bool rowsAsLines() const { return rowsAsLines_.load(std::memory_order_relaxed); }
  // Line mode: the prompt in force and its version, which changes with every zelset of it.
  uint32_t promptVersion() const { return promptVersion_.load(std::memory_order_acquire); }
  std::shared_ptr<const Prompt> prompt() const;
  // 3270: the host code page chosen, null for the built-in tables (code page 037 with 1047's
  // brackets on the screen). Pages live as long as the program.
  const CodePage* codePage() const { return codePage_.load(std::memory_order_acquire); }
  // TLS: also take TLS 1.0 and 1.1 and weak ciphers, for old hosts; read by the open.
  bool tlsLegacy() const { return tlsLegacy_.load(std::memory_order_relaxed); }

 private:
  const bool tn3270_;
  std::atomic<int32_t> quietMs_{kDefaultQuietMs};
  std::atomic<bool> readyOnUnlock_{false};
  std::atomic<int32_t> lockWaitMs_{-1};
  std::atomic<bool> tn3270e_{true};
  std::atomic<bool> rowsAsLines_{true};
  mutable std::mutex promptMutex_;
  std::shared_ptr<const Prompt> prompt_;  // guarded by promptMutex_
  std::atomic<uint32_t> promptVersion_{0};
  std::atomic<bool> tlsLegacy_{false};
  std::atomic<const CodePage*> codePage_{nullptr};
};

// The environment variable whose `name=value` pairs, separated by ';', every open applies.
inline constexpr const char* kSetVariable = "ZEL_SET";

// Applies the pairs of `text` (ZEL_SET's form) to `settings` of a session that opens. Pairs that
// name a setting of the other mode are passed over; every other pair that does not apply (no '=',
// an unknown name, a value refused) is left out and described in `refused`, one "pair: reason" per
// entry.
void applyPairs(Settings& settings, std::string_view text, std::vector<std::string>& refused);

}  // namespace zel
