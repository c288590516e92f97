// A session through the C interface against a host some other process runs (a peer script
// passes its port in an environment variable), for the tests over TLS and IPv6. Every wait is
// bounded: a list of lines ends early with "<ended>" or "<timed out>".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "zel.h"

namespace live {

using Clock = std::chrono::steady_clock;

inline const std::string kQuiet = "\x04";
inline const std::string kEcho = "\x06";
// The hosts answer within milliseconds; this only keeps a broken one from hanging the suite.
constexpr auto kPatience = std::chrono::seconds(20);

inline int portOf(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) ADD_FAILURE() << variable << " is not set; run the test through peers.py";
  return text == nullptr ? 0 : std::atoi(text);
}

class Session {
 public:
  Session(const std::string& host, int port, int model = 0)
      : hzel_(model == 0 ? zelopen(host.c_str(), port) : zel3270(host.c_str(), port, model)),
        reason_(zelquery(0, nullptr)) {}
  ~Session() {
    if (hzel_ != 0) zelclose(hzel_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  HZEL get() const { return hzel_; }
  // What zelquery said right after the open: the reason it failed, when it did.
  int32_t reason() const { return reason_; }

  // Lines up to and including the first that `last` accepts.
  std::vector<std::string> until(const std::function<bool(const std::string&)>& last) {
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // zelpeek waits the whole time for a live, silent session and returns at once for one
      // that has ended; only then may zelgets be called without the risk of blocking.
      if ((left.count() <= 0 || zelpeek(hzel_, static_cast<int32_t>(left.count())) == 0) &&
          Clock::now() >= deadline) {
        lines.push_back("<timed out>");
        return lines;
      }
      char buffer[300];
      const int32_t n = zelgets(hzel_, buffer, sizeof buffer);
      if (n == 0) {
        lines.push_back("<ended>");
        return lines;
      }
      lines.emplace_back(buffer, n > 0 ? n : 0);
      if (last(lines.back())) return lines;
    }
  }
  std::vector<std::string> until(const std::string& last) {
    return until([&](const std::string& line) { return line == last; });
  }
  // Whether a line holding `part` comes before the session ends or falls silent for good.
  bool sees(const std::string& part) {
    const auto lines =
        until([&](const std::string& line) { return line.find(part) != std::string::npos; });
    return lines.back().find(part) != std::string::npos;
  }

  void send(const std::string& text) {
    EXPECT_EQ(zelputs(hzel_, text.data(), static_cast<int32_t>(text.size())),
              static_cast<int32_t>(text.size()));
  }

 private:
  HZEL hzel_;
  int32_t reason_;
};

}  // namespace live
