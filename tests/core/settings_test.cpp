// Session settings: which names each mode knows, the values each refuses (leaving the setting as
// it was), ZEL_SET's pairs, and the prompt's matching.
#include "settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel {
namespace {

using Result = Settings::Result;

TEST(Settings, EachNameTakesItsValuesAndRefusesTheRestUnchanged) {
  const struct {
    bool tn3270;
    const char* name;
    const char* value;
    Result result;
    const char* after;  // the value zelget reads afterwards
  } cases[] = {
      {false, "quiet", "250", Result::Applied, "250"},
      {false, "quiet", "1", Result::Applied, "1"},
      {false, "quiet", "60000", Result::Applied, "60000"},
      {false, "quiet", "0", Result::BadValue, "1000"},
      {false, "quiet", "60001", Result::BadValue, "1000"},
      {false, "quiet", "-5", Result::BadValue, "1000"},
      {false, "quiet", "12ms", Result::BadValue, "1000"},
      {false, "quiet", "", Result::BadValue, "1000"},
      {false, "quiet", "99999999999", Result::BadValue, "1000"},
      {false, "prompt", "\\$ $", Result::Applied, "\\$ $"},
      {false, "prompt", "", Result::Applied, ""},
      {false, "prompt", "(unclosed", Result::BadValue, ""},
      {true, "ready", "unlock", Result::Applied, "unlock"},
      {true, "ready", "quiet", Result::Applied, "quiet"},
      {true, "ready", "UNLOCK", Result::BadValue, "quiet"},
      {true, "lockwait", "0", Result::Applied, "0"},
      {true, "lockwait", "-1", Result::Applied, "-1"},
      {true, "lockwait", "-2", Result::BadValue, "-1"},
      {true, "quiet", "100", Result::Applied, "100"},
      {true, "codepage", "cp273", Result::Applied, "cp273"},
      {true, "codepage", "1141", Result::Applied, "cp1141"},
      {true, "codepage", "cp9999", Result::BadValue, ""},
      {true, "codepage", "", Result::Applied, ""},
      // A setting of the connection: zelset, once the session is open, cannot change it.
      {false, "tlslegacy", "on", Result::ReadOnly, "off"},
      {true, "tlslegacy", "off", Result::ReadOnly, "off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Settings settings(c.tn3270);
    EXPECT_EQ(settings.set(c.name, c.value), c.result);
    std::string value;
    ASSERT_TRUE(settings.get(c.name, value));
    EXPECT_EQ(value, c.after);
  }
}

TEST(Settings, NamesOfTheOtherModeUnknownOrReadOnlyAreRefused) {
  Settings line(false), tn3270(true);
  EXPECT_EQ(line.set("ready", "unlock"), Result::OtherMode);
  EXPECT_EQ(line.set("lockwait", "10"), Result::OtherMode);
  EXPECT_EQ(tn3270.set("prompt", "x"), Result::OtherMode);
  EXPECT_EQ(line.set("codepage", "cp273"), Result::OtherMode);
  EXPECT_EQ(tn3270.set("keyboard", "unlocked"), Result::ReadOnly);
  EXPECT_EQ(line.set("peer", "::1 23"), Result::ReadOnly);
  EXPECT_EQ(tn3270.set("peer", "::1 23", Settings::When::Opening), Result::ReadOnly);
  EXPECT_EQ(tn3270.set("fields", "1 1 20"), Result::ReadOnly);
  // The cursor is the screen's, moved by the session, never kept among the settings.
  EXPECT_EQ(tn3270.set("cursor", "1 1"), Result::ScreenOnly);
  EXPECT_EQ(line.set("cursor", "1 1"), Result::OtherMode);
  EXPECT_EQ(line.set("fields", ""), Result::OtherMode);
  EXPECT_EQ(line.set("Quiet", "10"), Result::UnknownName);
  EXPECT_EQ(line.set("", ""), Result::UnknownName);
  std::string value = "unchanged";
  EXPECT_FALSE(line.get("ready", value));
  EXPECT_FALSE(tn3270.get("prompt", value));
  EXPECT_FALSE(line.get("nosuch", value));
  EXPECT_EQ(value, "unchanged");
}

TEST(Settings, PairsApplyInOrderAndEveryRefusalIsNamed) {
  Settings settings(true);
  std::vector<std::string> refused;
  applyPairs(
      settings,
      "quiet=50;;ready=unlock;prompt=x;colour=red;lockwait=x;keyboard=locked;novalue;cursor=1 "
      "1;quiet=70",
      refused);
  EXPECT_EQ(settings.quietMs(), 70);
  EXPECT_TRUE(settings.readyOnUnlock());
  EXPECT_EQ(settings.lockWaitMs(), -1);
  // The line-mode prompt is passed over without a word: one variable serves both modes.
  EXPECT_EQ(refused,
            (std::vector<std::string>{"colour=red: unknown name", "lockwait=x: value refused",
                                      "keyboard=locked: read only", "novalue: no '='",
                                      "cursor=1 1: moves a session's cursor, no setting"}));
}

// tlslegacy applies while a session opens (from ZEL_SET), in both modes, "on" or "off" only.
TEST(Settings, TlsLegacyComesFromThePairsOfAnOpen) {
  for (bool tn3270 : {false, true}) {
    SCOPED_TRACE(tn3270 ? "3270" : "line");
    Settings settings(tn3270);
    EXPECT_FALSE(settings.tlsLegacy());
    std::vector<std::string> refused;
    applyPairs(settings, "tlslegacy=yes;tlslegacy=on;peer=x", refused);
    EXPECT_TRUE(settings.tlsLegacy());
    std::string value;
    ASSERT_TRUE(settings.get("tlslegacy", value));
    EXPECT_EQ(value, "on");
    EXPECT_EQ(refused,
              (std::vector<std::string>{"tlslegacy=yes: value refused", "peer=x: read only"}));
    applyPairs(settings, "tlslegacy=off", refused);
    EXPECT_FALSE(settings.tlsLegacy());
  }
}

// tn3270e matters only while a session connects: ZEL_SET's pairs set it, zelset cannot; lu is
// the session's to report.
TEST(Settings, Tn3270eOnlyAtConnectAndLuReadOnly) {
  Settings settings(true), line(false);
  EXPECT_TRUE(settings.tn3270eOffered());
  EXPECT_EQ(settings.set("tn3270e", "off"), Result::ReadOnly);
  EXPECT_TRUE(settings.tn3270eOffered());
  EXPECT_EQ(settings.set("tn3270e", "maybe", Settings::When::Opening), Result::BadValue);
  EXPECT_EQ(settings.set("lu", "X", Settings::When::Opening), Result::ReadOnly);
  EXPECT_EQ(line.set("tn3270e", "off", Settings::When::Opening), Result::OtherMode);
  std::vector<std::string> refused;
  applyPairs(settings, "tn3270e=off;lu=TERM1", refused);
  EXPECT_FALSE(settings.tn3270eOffered());
  EXPECT_EQ(refused, (std::vector<std::string>{"lu=TERM1: read only"}));
  std::string value = "unchanged";
  EXPECT_FALSE(settings.get("tn3270e", value)) << "what was negotiated is the session's answer";
  EXPECT_FALSE(settings.get("lu", value));
}

TEST(Prompt, MatchesAnywhereUnlessAnchoredAndSeesPastNulBytes) {
  const auto shell = Prompt::compile("[$#] $");
  ASSERT_TRUE(shell);
  const auto text = [](const std::string& s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(shell->matches(text("user@host:~$ ")));
  EXPECT_FALSE(shell->matches(text("costs $ 5")));
  EXPECT_TRUE(shell->matches(text(std::string("a\0b# ", 5))));
  EXPECT_FALSE(Prompt::compile(""));
  EXPECT_FALSE(Prompt::compile("a{2"));
}

}  // namespace
}  // namespace zel
