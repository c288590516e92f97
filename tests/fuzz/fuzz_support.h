// What the fuzz targets share: failing loudly on a broken invariant, and cutting a fuzz input's
// byte stream into the feeds and quiet seconds a session's receive loop would produce.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace zel::fuzz {

// A broken invariant: print what broke and abort, which libFuzzer reports as a crash and saves
// the input.
[[noreturn]] inline void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::abort();
}

inline void require(bool holds, const char* what) {
  if (!holds) fail(what);
}

// As above, with a detail for the message that is only worked out when the check fails.
template <typename Detail>
void require(bool holds, const char* what, Detail&& detail) {
  if (!holds) fail(what, detail());
}

// The bytes shown in hex, for failure messages.
// Appends one emitted item to a log that tells apart any two different sequences of items.
inline void appendRecord(std::string& log, char kind, std::span<const uint8_t> bytes) {
  log += kind;
  log += std::to_string(bytes.size());
  log += ':';
  log.append(bytes.begin(), bytes.end());
}

inline std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  char digits[4];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", b);
    out += digits;
  }
  return out;
}

// One step of the receive loop: feed bytes [begin, end) of the stream, or a quiet second.
struct Step {
  bool quiet;
  size_t begin;
  size_t end;
};

// The steps for a stream of `size` bytes, all derived from one control byte so that a saved
// input replays exactly. Its low three bits pick the piece sizes (the whole stream, 1, 2, 3, 16
// or 255 bytes, or random sizes up to 64 or up to 512), the next two when quiet seconds fall
// (never, between every two pieces and at the end, or at random places), and the top three
// seed the random choices. As in the session's loop there is never more than one quiet second
// between two pieces, and one may come before the first.
inline std::vector<Step> planSteps(uint8_t control, size_t size) {
  uint32_t state = 0x9E3779B9u ^ (static_cast<uint32_t>(control >> 5) * 0x01000193u) ^
                   static_cast<uint32_t>(size);
  auto random = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const unsigned pieces = control & 7;
  const unsigned quiets = (control >> 3) & 3;
  auto pieceSize = [&]() -> size_t {
    switch (pieces) {
      case 0:
        return size;
      case 1:
        return 1;
      case 2:
        return 2;
      case 3:
        return 3;
      case 4:
        return 16;
      case 5:
        return 255;
      case 6:
        return 1 + random() % 64;
      default:
        return 1 + random() % 512;
    }
  };
  auto quietHere = [&](bool between) {
    switch (quiets) {
      case 0:
        return false;
      case 1:
        return between;
      case 2:
        return random() % 4 == 0;
      default:
        return random() % 2 == 0;
    }
  };

  std::vector<Step> steps;
  size_t at = 0;
  while (at < size) {
    if (quietHere(at != 0)) steps.push_back({true, 0, 0});
    const size_t end = std::min(size, at + pieceSize());
    steps.push_back({false, at, end});
    at = end;
  }
  if (quietHere(true)) steps.push_back({true, 0, 0});
  return steps;
}

// Runs the steps against an interpreter: pieces as planned, or (bytewise) each piece one byte
// at a time with the quiet seconds at the same places. The two must give the same output.
template <typename Interpreter>
void runSteps(Interpreter& interpreter, std::span<const uint8_t> stream,
              const std::vector<Step>& steps, bool bytewise) {
  for (const Step& step : steps) {
    if (step.quiet) {
      interpreter.quiet();
    } else if (!bytewise) {
      interpreter.feed(stream.subspan(step.begin, step.end - step.begin));
    } else {
      for (size_t i = step.begin; i < step.end; ++i) interpreter.feed(stream.subspan(i, 1));
    }
  }
  interpreter.finish();
}

// Both feeding plans must give the same output: the interpreters' fast paths for runs of text
// have to agree with their byte-by-byte paths.
inline void requireSameOutput(const std::string& pieces, const std::string& bytewise) {
  if (pieces == bytewise) return;
  const auto at = std::mismatch(pieces.begin(), pieces.end(), bytewise.begin(), bytewise.end());
  fail("feeding in pieces and byte by byte gave different output",
       "first difference at output byte " + std::to_string(at.first - pieces.begin()));
}

}  // namespace zel::fuzz
