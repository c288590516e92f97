// Fuzzes the wire trace's formatting. Input: one setup byte (bit 0: the bytes go to the host
// rather than come from it; bit 1: TN3270E is in force from the start, as the other direction's
// negotiation can leave it; bits 2 to 7: where a range of four bytes to mask begins), one control
// byte (how the rest is cut into reads, see planSteps; quiet seconds play no part here), then the
// bytes of a tn3270 stream.
//
// Checked for every read: the names of its telnet sequences and records, as line mode and as a
// tn3270 stream, and its dump are plain printable text (each dump row ended by a newline), and the
// dump shows every masked byte as "**". For a stream no longer than what a cut sequence may carry
// over (Stream3270::kMaxCut), the reads must also name the same records (headers, commands, keys)
// as the whole stream in one read, and leave TN3270E in the same state: naming cannot depend on
// where the reads fall.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "trace_format.h"

namespace zel::fuzz {
namespace {

using trace::Direction;
using trace::Stream3270;

constexpr size_t kHiddenLength = 4;

void requireText(const std::string& text, const char* what) {
  for (const char c : text) {
    require((c >= 0x20 && c < 0x7F) || c == '\n', what, [&] { return text; });
  }
}

// The names that are not telnet sequences: a sequence cut by a read's end is named in both reads,
// so only these are the same however the stream is cut. Names are separated by ", " outside the
// quoted text of a subnegotiation, where \\ and \" are escapes.
void appendRecords(std::string& records, const std::string& names) {
  std::string name;
  bool quoted = false;
  const auto flush = [&] {
    if (!name.empty() && !name.starts_with("IAC")) records += name + '\n';
    name.clear();
  };
  for (size_t i = 0; i < names.size(); ++i) {
    const char c = names[i];
    if (!quoted && c == ',' && i + 1 < names.size() && names[i + 1] == ' ') {
      flush();
      ++i;
      continue;
    }
    name += c;
    if (quoted && c == '\\' && i + 1 < names.size()) {
      name += names[++i];
    } else if (c == '"') {
      quoted = !quoted;
    }
  }
  flush();
}

// The masked bytes of a dump: "**" in the hex columns (the text column shows each as '*').
size_t maskedBytes(const std::string& rows) {
  constexpr size_t kHexStart = 10, kHexWidth = 49;  // after the indent and offset
  size_t count = 0;
  size_t at = 0;
  while (at < rows.size()) {
    const size_t end = rows.find('\n', at);
    const std::string hex = rows.substr(at, end - at).substr(kHexStart, kHexWidth);
    for (size_t i = hex.find("**"); i != std::string::npos; i = hex.find("**", i + 2)) ++count;
    at = end + 1;
  }
  return count;
}

struct Result {
  std::string records;
  bool tn3270e = false;
  // A read named more than the bound allows: the names past it are only counted, so a cut
  // elsewhere names other ones.
  bool bounded = false;
};

Result run(std::span<const uint8_t> stream, const std::vector<Step>& steps, uint8_t setup) {
  const Direction direction = (setup & 1) != 0 ? Direction::ToHost : Direction::FromHost;
  Stream3270 state;
  state.setTn3270e((setup & 2) != 0);
  const size_t hiddenAt = setup >> 2;
  Result result;
  for (const Step& step : steps) {
    if (step.quiet) continue;
    // A copy of exactly the read's size, so that a read past its end is one the sanitizer sees.
    const std::vector<uint8_t> piece(stream.begin() + static_cast<ptrdiff_t>(step.begin),
                                     stream.begin() + static_cast<ptrdiff_t>(step.end));
    const std::string names = trace::records3270(piece, direction, state);
    requireText(names, "a tn3270 name that is not printable text");
    appendRecords(result.records, names);
    result.bounded =
        result.bounded || (names.ends_with(" more") && names.find(" and ") != names.npos);
    requireText(trace::telnetCommands(piece), "a telnet name that is not printable text");

    const trace::Hidden hidden[] = {{hiddenAt, kHiddenLength}};
    const std::string rows = trace::dump(piece, trace::Charset::Ebcdic, hidden);
    requireText(rows, "a dump that is not printable text");
    require(piece.empty() || rows.back() == '\n', "a dump row without its newline");
    const size_t masked = maskedBytes(rows);
    const size_t expected =
        piece.size() > hiddenAt ? std::min(kHiddenLength, piece.size() - hiddenAt) : 0;
    require(masked == expected, "a masked byte shown, or a byte masked that is not hidden",
            [&] { return std::to_string(masked) + " of " + std::to_string(expected); });
  }
  result.tn3270e = state.tn3270e;
  return result;
}

}  // namespace
}  // namespace zel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel::fuzz;
  if (size < 2) return 0;
  const std::span<const uint8_t> stream(data + 2, size - 2);
  const Result pieces = run(stream, planSteps(data[1], stream.size()), data[0]);
  const Result whole = run(stream, {{false, 0, stream.size()}}, data[0]);
  if (stream.size() <= zel::trace::Stream3270::kMaxCut && !pieces.bounded && !whole.bounded) {
    require(pieces.records == whole.records, "reads named other records than the whole stream",
            [&] { return "pieces:\n" + pieces.records + "whole:\n" + whole.records; });
    require(pieces.tn3270e == whole.tn3270e, "reads left TN3270E otherwise than the whole stream");
  }
  return 0;
}
