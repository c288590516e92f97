// The ways the tests of the 3270 pieces feed an interpreter a list of parts: each part whole,
// one byte at a time, and split in two at every offset. Any of them must give the same result.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zel::test {

// Each part as the pieces it is fed in.
using Pieces = std::vector<std::vector<std::string>>;

template <typename Check>
void everyFeeding(const std::vector<std::string>& parts, Check check) {
  Pieces whole, bytewise;
  size_t longest = 0;
  for (const auto& part : parts) {
    whole.push_back({part});
    bytewise.emplace_back();
    for (char ch : part) bytewise.back().emplace_back(1, ch);
    longest = std::max(longest, part.size());
  }
  {
    SCOPED_TRACE("whole");
    check(whole);
  }
  {
    SCOPED_TRACE("byte by byte");
    check(bytewise);
  }
  for (size_t at = 1; at < longest; ++at) {
    SCOPED_TRACE("split at " + std::to_string(at));
    Pieces split;
    for (const auto& part : parts) {
      const size_t cut = std::min(at, part.size());
      split.push_back({part.substr(0, cut), part.substr(cut)});
    }
    check(split);
  }
}

}  // namespace zel::test
