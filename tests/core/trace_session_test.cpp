// Sessions with ZEL_TRACE set, through the C interface and, for ranges to mask, the session's
// send: what the trace file holds, in which order, with which mode, whole when threads write at
// once, and nothing when the variable is unset.
//
// A process opens its trace file once, at the first traced open, and keeps it; so every test of
// this program traces into the one file of the process and picks its records by handle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "handles.h"
#include "scripted_host.h"
#include "session.h"
#include "zel.h"

namespace {

using zel::test::ScriptedHost;

const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", GA = "\xF9";

// The process's trace file, in a folder of its own that goes at exit. The umask is cleared so
// that the file's mode shows what the library asked for.
char traceFolder[] = "/tmp/zel-trace-session-XXXXXX";

const std::string& tracePath() {
  static const std::string path = [] {
    umask(0);
    const std::string folder = mkdtemp(traceFolder);
    std::atexit([] { std::system(("rm -rf '" + std::string(traceFolder) + "'").c_str()); });
    return folder + "/trace";
  }();
  return path;
}

void traceOn() {
  setenv("ZEL_TRACE", tracePath().c_str(), 1);
}

std::string fileText() {
  std::ifstream in(tracePath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One record: its first line, without the "#handle +ms " stamp, and its dump rows.
struct Record {
  uint32_t handle;
  std::string head;
  std::vector<std::string> rows;
};

// Every record of the file; a row that follows no record, or a line that is neither, fails.
std::vector<Record> records() {
  static const std::regex stamp(R"(#(\d+) \+\d+\.\d{3}ms (.*))");
  std::vector<Record> all;
  std::istringstream in(fileText());
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.starts_with("zel trace of process ")) continue;
    if (std::regex_match(line, m, stamp)) {
      all.push_back({static_cast<uint32_t>(std::stoul(m[1])), m[2], {}});
    } else if (line.starts_with("    ") && !all.empty()) {
      all.back().rows.push_back(line);
    } else {
      ADD_FAILURE() << "not a record: " << line;
    }
  }
  return all;
}

std::vector<Record> recordsOf(HZEL hzel) {
  std::vector<Record> mine;
  for (auto& r : records()) {
    if (r.handle == hzel) mine.push_back(r);
  }
  return mine;
}

// The bytes a record's dump rows hold (masked bytes count).
size_t dumpedBytes(const Record& r) {
  size_t count = 0;
  for (const auto& row : r.rows) {
    const std::string hex = row.substr(10, 49);
    std::istringstream words(hex);
    std::string word;
    while (words >> word) ++count;
  }
  return count;
}

std::string next(HZEL hzel) {
  char buffer[300];
  const int32_t n = zelgets(hzel, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "<" + std::to_string(n) + ">";
}

std::vector<std::string> heads(const std::vector<Record>& rs) {
  std::vector<std::string> h;
  for (const auto& r : rs) h.push_back(r.head);
  return h;
}

TEST(TraceSession, LineConversationRecordedInOrder) {
  traceOn();
  ScriptedHost host;
  const HZEL hzel = zelopen("127.0.0.1", host.port());
  ASSERT_NE(hzel, 0u);
  ASSERT_TRUE(host.accept());
  host.send(IAC + WILL + "\x01" + IAC + DO + "\x18");
  EXPECT_EQ(host.receive(6), IAC + DO + "\x01" + IAC + WONT + "\x18");
  host.send("hello\r\n");
  EXPECT_EQ(next(hzel), "hello");
  EXPECT_EQ(zelputs(hzel, "secret", 6), 6);
  EXPECT_EQ(host.receive(8), "secret\r\n");
  host.send("secret\r\n" + IAC + GA);
  EXPECT_EQ(next(hzel), "\x06secret");
  EXPECT_EQ(next(hzel), "\x05GA");
  host.close();
  EXPECT_EQ(next(hzel), "<0>");
  zelclose(hzel);

  const std::string text = fileText();
  EXPECT_TRUE(text.starts_with("zel trace of process ")) << text.substr(0, 80);
  EXPECT_NE(text.substr(0, text.find('\n')).find("passwords"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(stat(tracePath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  const auto mine = recordsOf(hzel);
  const std::string port = std::to_string(host.port());
  const std::vector<std::string> expected = {
      "open 127.0.0.1 (127.0.0.1 port " + port + "), line mode, at ",
      "recv 6 bytes: IAC WILL ECHO, IAC DO TERMINAL-TYPE",
      "send 3 bytes: IAC DO ECHO",
      "send 3 bytes: IAC WONT TERMINAL-TYPE",
      "recv 7 bytes",
      "line \"hello\"",
      "send 8 bytes",
      "recv 10 bytes: IAC GA",
      "line echo mark, \"secret\"",
      "line event GA",
      "end: host closed the connection",
  };
  ASSERT_EQ(mine.size(), expected.size()) << testing::PrintToString(heads(mine));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(mine[i].head.starts_with(expected[i])) << mine[i].head;
  }
  EXPECT_NE(mine[4].rows.at(0).find("68 65 6c 6c 6f 0d 0a"), std::string::npos);
  EXPECT_NE(mine[6].rows.at(0).find("|secret..|"), std::string::npos);
}

// Settings ZEL_SET could not apply, and why each quiet marker came, are notes of the trace.
TEST(TraceSession, NotesNameRefusedSettingsAndTheCauseOfEachMarker) {
  traceOn();
  setenv("ZEL_SET", "prompt=[$] $;quiet=0", 1);
  ScriptedHost host;
  const HZEL hzel = zelopen("127.0.0.1", host.port());
  unsetenv("ZEL_SET");
  ASSERT_NE(hzel, 0u);
  ASSERT_TRUE(host.accept());
  host.send("$ ");
  EXPECT_EQ(next(hzel), "$ ");
  EXPECT_EQ(next(hzel), "\x04");
  ASSERT_EQ(zelset(hzel, "quiet", "20"), 1);
  EXPECT_EQ(zelputs(hzel, "x", 1), 1);
  host.send("done\r\n");
  EXPECT_EQ(next(hzel), "done");
  EXPECT_EQ(next(hzel), "\x04");
  zelclose(hzel);
  const auto mine = heads(recordsOf(hzel));
  const auto has = [&](const std::string& head) {
    return std::find(mine.begin(), mine.end(), head) != mine.end();
  };
  EXPECT_TRUE(has("note ZEL_SET left out quiet=0: value refused")) << testing::PrintToString(mine);
  EXPECT_TRUE(has("note marker: prompt")) << testing::PrintToString(mine);
  EXPECT_TRUE(has("note marker: silence")) << testing::PrintToString(mine);
}

TEST(TraceSession, EndReasons) {
  traceOn();
  struct Case {
    const char* name;
    void (*end)(ScriptedHost&, HZEL);
    std::vector<std::string> last;
  } cases[] = {
      {"caller closes",
       [](ScriptedHost&, HZEL hzel) { zelclose(hzel); },
       {"end: closed by caller"}},
      {"host resets",
       [](ScriptedHost& host, HZEL hzel) {
         host.reset();
         while (zelgets(hzel, nullptr, 0) != 0) next(hzel);
         zelclose(hzel);
       },
       {"line event E104", "end: socket error 104"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host;
    const HZEL hzel = zelopen("127.0.0.1", host.port());
    ASSERT_NE(hzel, 0u);
    ASSERT_TRUE(host.accept());
    c.end(host, hzel);
    const auto mine = recordsOf(hzel);
    ASSERT_GE(mine.size(), c.last.size());
    EXPECT_TRUE(mine.front().head.starts_with("open "));
    for (size_t i = 0; i < c.last.size(); ++i) {
      EXPECT_EQ(mine[mine.size() - c.last.size() + i].head, c.last[i]);
    }
  }
}

TEST(TraceSession, OpenRecordShowsTheAddressOfEitherFamily) {
  traceOn();
  struct Case {
    const char* host;
    int family;
    const char* address;
  } cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"[::1]", AF_INET6, "::1"},
      {"0:0::1", AF_INET6, "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ScriptedHost host(c.family);
    const HZEL hzel = zelopen(c.host, host.port());
    ASSERT_NE(hzel, 0u) << "reason " << zelquery(0, nullptr);
    ASSERT_TRUE(host.accept());
    zelclose(hzel);
    const auto mine = recordsOf(hzel);
    ASSERT_FALSE(mine.empty());
    EXPECT_TRUE(mine.front().head.starts_with(std::string("open ") + c.host + " (" + c.address +
                                              " port " + std::to_string(host.port()) +
                                              "), line mode, at "))
        << mine.front().head;
  }
}

TEST(TraceSession, Tn3270RecordShowsTextInEbcdic) {
  traceOn();
  ScriptedHost host;
  const HZEL hzel = zel3270("127.0.0.1", host.port(), 2);
  ASSERT_NE(hzel, 0u);
  ASSERT_TRUE(host.accept());
  // A Write that restores the keyboard: the host is ready for input after its quiet second.
  host.send(std::string("\xF1\xC3\xFF\xEF", 4));
  EXPECT_EQ(zelputs(hzel, "LOGON", 5), 5);
  EXPECT_EQ(host.receive(10).size(), 10u);
  zelclose(hzel);
  const auto mine = recordsOf(hzel);
  ASSERT_GE(mine.size(), 3u) << testing::PrintToString(heads(mine));
  EXPECT_TRUE(mine[0].head.find("3270 model 2") != std::string::npos) << mine[0].head;
  const auto sent = std::find_if(mine.begin(), mine.end(),
                                 [](const auto& r) { return r.head.rfind("send ", 0) == 0; });
  ASSERT_NE(sent, mine.end()) << testing::PrintToString(heads(mine));
  EXPECT_EQ(sent->head, "send 10 bytes: ENTER, IAC EOR");
  // ENTER, the cursor address 5 where typing ended, the text (the screen has no fields), IAC EOR.
  EXPECT_NE(sent->rows.at(0).find("|' ELOGON..|"), std::string::npos) << sent->rows[0];
}

TEST(TraceSession, HiddenRangesOfARecordAreMasked) {
  traceOn();
  ScriptedHost host;
  const HZEL hzel = zel3270("127.0.0.1", host.port(), 2);
  ASSERT_NE(hzel, 0u);
  ASSERT_TRUE(host.accept());
  // ENTER at address 0 with "pw" (EBCDIC 97 a6) typed into a field the host does not display.
  const uint8_t record[] = {0x7D, 0x40, 0x40, 0x11, 0x40, 0x40, 0x97, 0xA6, 0xFF, 0xEF};
  const zel::trace::Hidden hidden[] = {{6, 2}};
  auto session = zel::findSession(hzel);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->sendraw(record, sizeof record, false, hidden),
            static_cast<ssize_t>(sizeof record));
  session.reset();
  EXPECT_EQ(host.receive(sizeof record).size(), sizeof record);
  zelclose(hzel);
  const auto mine = recordsOf(hzel);
  ASSERT_EQ(mine.size(), 3u) << testing::PrintToString(heads(mine));
  EXPECT_EQ(mine[1].head, "send 10 bytes: ENTER, IAC EOR");
  ASSERT_EQ(mine[1].rows.size(), 1u);
  EXPECT_NE(mine[1].rows[0].find("7d 40 40 11 40 40 ** **  ff ef"), std::string::npos)
      << mine[1].rows[0];
  EXPECT_NE(mine[1].rows[0].find("|'  .  **..|"), std::string::npos) << mine[1].rows[0];
}

// Over TN3270E each record starts with its header, and the ranges to mask start after it: a
// password typed into a field the host does not display must still stay out of the trace.
TEST(TraceSession, PasswordTypedOverTn3270eIsMasked) {
  traceOn();
  const std::string SB = "\xFA", SE = "\xF0", TN3270E = "\x28";
  const auto sub = [&](const std::string& content) {
    return IAC + SB + TN3270E + content + IAC + SE;
  };
  ScriptedHost host;
  auto open = std::async(std::launch::async, [&] { return zel3270("127.0.0.1", host.port(), 2); });
  ASSERT_TRUE(host.accept());
  host.send(IAC + DO + TN3270E);
  EXPECT_EQ(host.receive(3), IAC + WILL + TN3270E);
  host.send(sub("\x08\x02"));  // SEND DEVICE-TYPE
  const std::string request =
      sub("\x02\x07"
          "IBM-3278-2-E");
  EXPECT_EQ(host.receive(request.size()), request);
  host.send(
      sub("\x02\x04"
          "IBM-3278-2-E"
          "\x01"
          "ZELLU001"));
  const std::string functions = sub(std::string("\x03\x07\x00\x02\x04", 5));
  EXPECT_EQ(host.receive(functions.size()), functions);
  host.send(sub(std::string("\x03\x04\x00\x02\x04", 5)));  // FUNCTIONS IS, the same
  const HZEL hzel = open.get();
  ASSERT_NE(hzel, 0u);

  // 3270-DATA 0: an Erase/Write that restores the keyboard, with an unprotected non-display
  // field at address 0 holding the cursor and a protected field at 20.
  host.send(
      std::string("\x00\x00\x00\x00\x00\xF5\xC3\x1D\x4C\x13\x11\x40\xD4\x1D\x60\xFF\xEF", 17));
  for (std::string line; line != "\x04";) {
    ASSERT_EQ(zelpeek(hzel, 5000), 1) << "no quiet marker";
    line = next(hzel);
  }
  EXPECT_EQ(zelputs(hzel, "SECRET", 6), 6);
  // The header, ENTER, the cursor at 7, the field from address 1, "SECRET" in EBCDIC, IAC EOR.
  const std::string sent = std::string(
      "\x00\x00\x00\x00\x00\x7D\x40\xC7\x11\x40\xC1\xE2\xC5\xC3\xD9\xC5\xE3\xFF\xEF", 19);
  EXPECT_EQ(host.receive(sent.size()), sent) << "the password went to the host";
  zelclose(hzel);

  const auto mine = recordsOf(hzel);
  const auto head = [&](const std::string& text) {
    return std::find_if(mine.begin(), mine.end(),
                        [&](const Record& r) { return r.head.find(text) != std::string::npos; });
  };
  EXPECT_NE(head(": IAC SB TN3270E DEVICE-TYPE REQUEST \"IBM-3278-2-E\" IAC SE"), mine.end())
      << testing::PrintToString(heads(mine));
  EXPECT_NE(head("IAC SB TN3270E FUNCTIONS IS BIND-IMAGE RESPONSES SYSREQ IAC SE"), mine.end())
      << testing::PrintToString(heads(mine));
  // The record may come in more than one read; its header is named in the one that ends it.
  EXPECT_TRUE(std::any_of(mine.begin(), mine.end(), [](const Record& r) {
    return r.head.starts_with("recv ") &&
           r.head.find("TN3270E 3270-DATA seq 0") != std::string::npos;
  })) << testing::PrintToString(heads(mine));
  const auto record = head("send 19 bytes: TN3270E");
  ASSERT_NE(record, mine.end()) << testing::PrintToString(heads(mine));
  EXPECT_EQ(record->head, "send 19 bytes: TN3270E 3270-DATA seq 0, ENTER, IAC EOR");
  ASSERT_EQ(record->rows.size(), 2u);
  EXPECT_NE(record->rows[0].find("00 00 00 00 00 7d 40 c7  11 40 c1 ** ** ** ** **"),
            std::string::npos)
      << record->rows[0];
  EXPECT_NE(record->rows[1].find("** ff ef"), std::string::npos) << record->rows[1];
  EXPECT_NE(record->rows[0].find("|.....' G. A*****|"), std::string::npos) << record->rows[0];
  for (const Record& r : mine) {
    for (const std::string& text : r.rows) {
      EXPECT_EQ(text.find("c5 c3 d9"), std::string::npos) << r.head << "\n" << text;
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << r.head << "\n" << text;
    }
  }
}

TEST(TraceSession, SessionsOnThreadsWriteWholeRecords) {
  traceOn();
  constexpr int kLines = 400;
  const std::string line(70, 'x');
  HZEL handles[2] = {};
  auto converse = [&](int which) {
    ScriptedHost host;
    const HZEL hzel = zelopen("127.0.0.1", host.port());
    handles[which] = hzel;
    if (hzel == 0 || !host.accept()) return;
    std::thread hostSide([&] {
      for (int i = 0; i < kLines; ++i) host.send(std::to_string(i) + line + "\r\n");
      // Everything the client sends is taken before the close, which would otherwise reset the
      // connection and lose lines.
      host.receive(kLines * (line.size() + 2), 10000);
      host.close();
    });
    for (int i = 0; i < kLines; ++i) zelputs(hzel, line.data(), static_cast<int32_t>(line.size()));
    while (next(hzel) != "<0>") {
    }
    hostSide.join();
    zelclose(hzel);
  };
  std::thread first(converse, 0), second(converse, 1);
  first.join();
  second.join();
  ASSERT_NE(handles[0], 0u);
  ASSERT_NE(handles[1], 0u);

  const std::regex bytesRecord(R"((recv|send) (\d+) bytes.*)");
  for (HZEL hzel : handles) {
    SCOPED_TRACE(hzel);
    size_t received = 0, sentLines = 0, lines = 0;
    for (const auto& r : recordsOf(hzel)) {
      std::smatch m;
      if (std::regex_match(r.head, m, bytesRecord)) {
        // A record cut by another's would leave its dump short of the bytes it announces.
        EXPECT_EQ(dumpedBytes(r), std::stoul(m[2])) << r.head;
        if (m[1] == "recv") received += std::stoul(m[2]);
        if (m[1] == "send") ++sentLines;
      } else if (r.head.starts_with("line \"")) {
        ++lines;
      }
    }
    EXPECT_EQ(sentLines, static_cast<size_t>(kLines));
    EXPECT_EQ(lines, static_cast<size_t>(kLines));
    size_t expectedBytes = 0;
    for (int i = 0; i < kLines; ++i) expectedBytes += std::to_string(i).size() + line.size() + 2;
    EXPECT_EQ(received, expectedBytes);
  }
}

TEST(TraceSession, UnsetVariableWritesNothing) {
  unsetenv("ZEL_TRACE");
  struct stat before {};
  const bool existed = stat(tracePath().c_str(), &before) == 0;
  ScriptedHost host;
  const HZEL hzel = zelopen("127.0.0.1", host.port());
  ASSERT_NE(hzel, 0u);
  ASSERT_TRUE(host.accept());
  host.send(IAC + WILL + "\x01" + "hello\r\n");
  EXPECT_EQ(next(hzel), "hello");
  EXPECT_EQ(zelputs(hzel, "secret", 6), 6);
  EXPECT_EQ(host.receive(11), IAC + DO + "\x01" + "secret\r\n");
  zelclose(hzel);

  struct stat after {};
  const bool exists = stat(tracePath().c_str(), &after) == 0;
  EXPECT_EQ(exists, existed);
  if (exists) {
    EXPECT_EQ(after.st_size, before.st_size);
  }
}

}  // namespace
