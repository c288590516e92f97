// A Sink that records what an interpreter emits, for byte-table tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sink.h"

namespace zel::test {

struct RecordingSink : Sink {
  std::vector<std::string> lines;
  size_t emptyLines = 0;  // the session queues these only when an echo mark is owed
  std::string replies;
  std::vector<bool> echoChanges;
  std::vector<uint32_t> cursors;
  int recordsEnded = 0;
  std::vector<std::string> notes;
  // Of each read reply, the bytes in its hidden ranges (what the trace masks), joined.
  std::vector<std::string> hidden;

  void putline(std::span<const uint8_t> line) override {
    if (line.empty()) {
      ++emptyLines;
    } else {
      lines.emplace_back(line.begin(), line.end());
    }
  }
  void sendraw(std::span<const uint8_t> bytes) override {
    replies.append(bytes.begin(), bytes.end());
  }
  void sendRecord(std::span<const uint8_t> bytes, std::span<const trace::Hidden> ranges) override {
    sendraw(bytes);
    std::string masked;
    for (const trace::Hidden& range : ranges) {
      for (size_t i = range.offset; i < bytes.size() && i - range.offset < range.length; ++i) {
        masked.push_back(static_cast<char>(bytes[i]));
      }
    }
    hidden.push_back(masked);
  }
  void setEcho(bool hostEchoes) override { echoChanges.push_back(hostEchoes); }
  void setCursor(uint32_t address) override { cursors.push_back(address); }
  uint32_t turns = 0;
  uint32_t turn() const override { return turns; }
  void recordEnded() override { ++recordsEnded; }
  void note(std::string_view text) override { notes.emplace_back(text); }
};

inline std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace zel::test
