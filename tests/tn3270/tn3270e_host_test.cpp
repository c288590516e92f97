// The host's side of TN3270E that the demo host and the benchmark's blast host share: what it
// answers each subnegotiation of a terminal, when the option is in force, and the record headers.
#include "tn3270e_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zeldemo {
namespace {

const std::string IAC = "\xFF", SB = "\xFA", SE = "\xF0";
const std::string CONNECT = "\x01", DEVICE_TYPE = "\x02", FUNCTIONS = "\x03", IS = "\x04",
                  REASON = "\x05", REJECT = "\x06", REQUEST = "\x07";

std::string sub(const std::string& content) {
  return IAC + SB + "\x28" + content + IAC + SE;
}
std::string functions(std::initializer_list<int> codes) {
  std::string list;
  for (const int c : codes) list += static_cast<char>(c);
  return list;
}

TEST(Tn3270eHost, AnswersEachStepOfTheTerminal) {
  // Steps of one conversation: what the terminal sends, what the host answers, whether the
  // option came in force with that step.
  struct Step {
    std::string content;
    std::string answer;
    bool inForce;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string lu;
    std::vector<int> functionsHeld;
  } cases[] = {
      {"any LU, all functions taken",
       {{DEVICE_TYPE + REQUEST + "IBM-3278-2-E",
         sub(DEVICE_TYPE + IS + "IBM-3278-2-E" + CONNECT + "ZELLU001"), false},
        {FUNCTIONS + REQUEST + functions({0, 2, 4}), sub(FUNCTIONS + IS + functions({0, 2, 4})),
         true}},
       "ZELLU001",
       {0, 2, 4}},
      {"the LU asked for, and a counter-proposal the terminal accepts",
       {{DEVICE_TYPE + REQUEST + "IBM-3279-5-E" + CONNECT + "MYLU",
         sub(DEVICE_TYPE + IS + "IBM-3279-5-E" + CONNECT + "MYLU"), false},
        {FUNCTIONS + REQUEST + functions({0, 1, 2, 3, 4}),
         sub(FUNCTIONS + REQUEST + functions({0, 2, 4})), false},
        {FUNCTIONS + IS + functions({2}), "", true},
        {FUNCTIONS + REQUEST + functions({2}), sub(FUNCTIONS + IS + functions({2})), false}},
       "MYLU",
       {2}},
      {"the refused LU",
       {{DEVICE_TYPE + REQUEST + "IBM-3278-2-E" + CONNECT + "BADLU",
         sub(DEVICE_TYPE + REJECT + REASON + "\x03"), false}},
       "",
       {}},
      {"a device that is no 3278 or 3279",
       {{DEVICE_TYPE + REQUEST + "IBM-DEC", sub(DEVICE_TYPE + REJECT + REASON + "\x04"), false}},
       "",
       {}},
      {"bytes of no meaning, then a 0xFF doubled in the answer",
       {{"", "", false},
        {DEVICE_TYPE, "", false},
        {"\x09\x09", "", false},
        {DEVICE_TYPE + REQUEST + "IBM-3278-2" + CONNECT + "A\xFF",
         sub(DEVICE_TYPE + IS + "IBM-3278-2" + CONNECT + "A" + IAC + IAC), false}},
       "A\xFF",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tn3270eHost host({"BADLU"});
    for (const Step& step : c.steps) {
      std::string out;
      EXPECT_EQ(host.subnegotiation(step.content, out), step.inForce);
      EXPECT_EQ(out, step.answer);
    }
    EXPECT_EQ(host.lu(), c.lu);
    for (int f = 0; f < 8; ++f) {
      const bool held =
          std::find(c.functionsHeld.begin(), c.functionsHeld.end(), f) != c.functionsHeld.end();
      EXPECT_EQ(host.has(static_cast<uint8_t>(f)), held) << "function " << f;
    }
  }
}

TEST(Tn3270eHost, HeadersNumberRecordsAndDoubleFF) {
  Tn3270eHost host;
  std::string out;
  host.askDeviceType(out);
  EXPECT_EQ(out, sub("\x08\x02"));
  out.clear();
  host.header(out);
  EXPECT_EQ(out, std::string(5, '\0'));
  for (int i = 1; i < 0xFF; ++i) host.header(out);
  out.clear();
  host.header(out);
  EXPECT_EQ(out, std::string("\x00\x00\x00\x00\xFF\xFF", 6)) << "record 255";
  out.clear();
  host.header(out, Tn3270eHost::BIND_IMAGE_DATA);
  EXPECT_EQ(out, std::string("\x03\x00\x00\x01\x00", 5)) << "record 256";
  out.clear();
  host.bindImage(out, 43, 80);
  ASSERT_EQ(out.size(), 5u + 27u + 2u);
  EXPECT_EQ(out.substr(0, 5), std::string("\x03\x00\x00\x00\x00", 5));
  EXPECT_EQ(out.substr(25, 5), std::string("\x18\x50\x2B\x50\x7F", 5)) << "24x80 and 43x80";
  EXPECT_EQ(out.substr(out.size() - 2), IAC + "\xEF");
}

}  // namespace
}  // namespace zeldemo
