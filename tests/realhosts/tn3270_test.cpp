// tn3270 sessions through the C interface with a real Hercules console (started by hosts.py,
// which passes its port in ZEL_HERCULES_PORT, and the screens that the independent client s3270
// showed for the same host just before, as a 3278 of each model, in ZEL_S3270_SCREEN_2 to _5,
// one row per line; ZEL_S3270_SCREEN is model 2's). Hercules paints its logo on every
// terminal; zel's lines must be that screen's rows, and zelscreen must be that screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zel.h"

namespace {

// The host text hosts.py passes: 127.0.0.1, or tls:localhost when the server is behind TLS.
const char* hostText() {
  const char* text = std::getenv("ZEL_HOST");
  return text != nullptr ? text : "127.0.0.1";
}

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

const std::string kQuiet = "\x04";
constexpr size_t kColumns = 80;
constexpr size_t kRows = 24;
// Hercules paints the whole screen at once; this much silence means it has finished.
constexpr int32_t kSilenceMs = 2500;
constexpr auto kPatience = std::chrono::seconds(20);

std::string withoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The non-blank rows of s3270's screen, top to bottom, without trailing blanks.
Lines oracleRows(const char* path, size_t* rows) {
  Lines nonBlank;
  std::ifstream file(path);
  std::string row;
  *rows = 0;
  while (std::getline(file, row)) {
    ++*rows;
    row = withoutTrailingBlanks(row);
    if (!row.empty()) nonBlank.push_back(row);
  }
  return nonBlank;
}

std::string printable(const Lines& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += "  [";
    for (unsigned char c : line) {
      char hex[8];
      std::snprintf(hex, sizeof hex, c < 0x20 || c >= 0x7F ? "\\x%02X" : "%c", c);
      out += hex;
    }
    out += "]\n";
  }
  return out;
}

TEST(HerculesConsole, Model2RowsAreTheRowsS3270Shows) {
  const char* port = std::getenv("ZEL_HERCULES_PORT");
  const char* screen = std::getenv("ZEL_S3270_SCREEN");
  ASSERT_TRUE(port != nullptr && screen != nullptr)
      << "run through hosts.py, which sets ZEL_HERCULES_PORT and ZEL_S3270_SCREEN";
  size_t rows = 0;
  Lines expected = oracleRows(screen, &rows);
  ASSERT_EQ(rows, kRows) << "s3270's screen";
  ASSERT_FALSE(expected.empty()) << "s3270 saw a blank screen";

  HZEL hzel = zel3270(hostText(), std::atoi(port), 2);
  ASSERT_NE(hzel, 0u);
  ASSERT_NE(hzel, 66u);

  // Every line until the host has been silent for a while (or the session ended).
  Lines got;
  bool ended = false;
  auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    auto waited = Clock::now();
    // A live session makes zelpeek wait the whole time; an ended one returns at once, and then
    // zelgets returns 0 without blocking.
    if (zelpeek(hzel, kSilenceMs) == 0 &&
        Clock::now() - waited >= std::chrono::milliseconds(kSilenceMs)) {
      break;
    }
    char buffer[300];
    int32_t n = zelgets(hzel, buffer, sizeof buffer);
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    got.emplace_back(buffer, static_cast<size_t>(n));
  }
  zelclose(hzel);
  EXPECT_FALSE(ended) << "Hercules ended the session";

  // The negotiation completed and the logo arrived: the rows, in screen order, each as wide as
  // the screen at most; the last row was still pending when the host fell silent, so the quiet
  // marker follows it.
  ASSERT_FALSE(got.empty()) << "no line from Hercules";
  EXPECT_EQ(got.back(), kQuiet) << "got:\n" << printable(got);
  Lines text;
  for (const auto& line : got) {
    EXPECT_LE(line.size(), kColumns) << "[" << line << "]";
    if (line != kQuiet) text.push_back(withoutTrailingBlanks(line));
  }
  EXPECT_EQ(text, expected) << "zel's lines:\n"
                            << printable(got) << "s3270's non-blank rows:\n"
                            << printable(expected);
}

// Every model: zelscreen once the host has fallen silent is s3270's screen, row for row, and
// zelcursor agrees on its size.
TEST(HerculesConsole, ScreenIsTheScreenS3270ShowsForEveryModel) {
  const char* port = std::getenv("ZEL_HERCULES_PORT");
  ASSERT_TRUE(port != nullptr) << "run through hosts.py, which sets ZEL_HERCULES_PORT";
  for (int32_t model = 2; model <= 5; ++model) {
    SCOPED_TRACE("model " + std::to_string(model));
    const std::string variable = "ZEL_S3270_SCREEN_" + std::to_string(model);
    const char* path = std::getenv(variable.c_str());
    ASSERT_TRUE(path != nullptr) << variable << " not set";
    std::ifstream file(path);
    Lines expected;
    for (std::string row; std::getline(file, row);) expected.push_back(row);
    ASSERT_FALSE(expected.empty());

    HZEL hzel = zel3270(hostText(), std::atoi(port), model);
    ASSERT_NE(hzel, 0u);
    // The marker follows the first silence after the screen: the screen is complete then.
    bool quiet = false;
    auto deadline = Clock::now() + kPatience;
    char buffer[300];
    while (!quiet && Clock::now() < deadline) {
      if (zelpeek(hzel, 1000) == 0) continue;
      const int32_t n = zelgets(hzel, buffer, sizeof buffer);
      if (n <= 0) break;
      quiet = std::string(buffer, static_cast<size_t>(n)) == kQuiet;
    }
    EXPECT_TRUE(quiet) << "no quiet marker from Hercules";
    std::string screen(10720, '\0');
    const int32_t length = zelscreen(hzel, screen.data(), static_cast<int32_t>(screen.size()));
    ZELCURSOR cursor{};
    EXPECT_EQ(zelcursor(hzel, &cursor), 1);
    zelclose(hzel);
    ASSERT_GT(length, 0);
    screen.resize(static_cast<size_t>(length));

    Lines got;
    for (size_t at = 0; at < screen.size();) {
      const size_t end = screen.find('\n', at);
      got.push_back(screen.substr(at, end - at));
      at = end == std::string::npos ? screen.size() : end + 1;
    }
    EXPECT_EQ(got, expected) << "zelscreen:\n"
                             << printable(got) << "s3270:\n"
                             << printable(expected);
    EXPECT_EQ(cursor.rows, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(static_cast<size_t>(cursor.columns), expected.front().size());
    // Hercules takes a moment to give the terminal back; the next model gets the same device.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace
