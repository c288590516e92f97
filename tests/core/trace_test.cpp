// The wire trace's pure parts (the hex dump, telnet commands and 3270 records named, lines
// described) and the trace file's opening rules (mode, appending, whose files and which kinds it
// refuses).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "os/os.h"
#include "recording_sink.h"
#include "trace_format.h"

namespace zel::trace {
namespace {

using test::bytesOf;

const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE",
                  SB = "\xFA", SE = "\xF0", GA = "\xF9", EOR = "\xEF";

TEST(TraceDump, RowsOfSixteenWithTextColumn) {
  struct Case {
    const char* name;
    std::string bytes;
    Charset charset;
    std::vector<Hidden> hidden;
    std::string rows;
  } cases[] = {
      {"nothing", "", Charset::Ascii, {}, ""},
      {"short row padded to the text column",
       "ab\r\n",
       Charset::Ascii,
       {},
       "    0000  61 62 0d 0a                                       |ab..|\n"},
      {"second row's offset, 0x7f and 0xff not printable",
       "0123456789abcdef\x7f\xff" + std::string("z"),
       Charset::Ascii,
       {},
       "    0000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
       "    0010  7f ff 7a                                          |..z|\n"},
      {"EBCDIC text column: letters, the space 0x40, unprintables as dots",
       "\xC8\x85\x93\x93\x96\x40\x11\xFF",
       Charset::Ebcdic,
       {},
       "    0000  c8 85 93 93 96 40 11 ff                           |Hello ..|\n"},
      {"hidden bytes masked in both columns, ranges clipped at the end",
       "pw:secret",
       Charset::Ascii,
       {{3, 3}, {8, 100}},
       "    0000  70 77 3a ** ** ** 72 65  **                       |pw:***re*|\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump(bytesOf(c.bytes), c.charset, c.hidden), c.rows);
  }
}

TEST(TraceTelnet, CommandsAndNegotiationNamed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string named;
  } cases[] = {
      {"plain text", "hello\r\n", ""},
      {"doubled IAC is data", "a" + IAC + IAC + "b", ""},
      {"options by name and number", IAC + WILL + "\x01" + IAC + DO + "\x18" + IAC + DONT + "\x63",
       "IAC WILL ECHO, IAC DO TERMINAL-TYPE, IAC DONT 99"},
      {"commands among text", "x" + IAC + GA + "y" + IAC + EOR + IAC + "\xF2",
       "IAC GA, IAC EOR, IAC DM"},
      {"unknown command in hex", IAC + "\x10", "IAC 0x10"},
      {"terminal type asked and given",
       IAC + SB + "\x18\x01" + IAC + SE + IAC + SB + "\x18" + std::string(1, '\0') + "IBM-3278-2" +
           IAC + SE,
       "IAC SB TERMINAL-TYPE SEND IAC SE, IAC SB TERMINAL-TYPE IS \"IBM-3278-2\" IAC SE"},
      {"other subnegotiation quoted, IAC IAC inside it",
       IAC + SB + "\x1f" + "\x01" + IAC + IAC + IAC + SE + IAC + GA,
       "IAC SB NAWS \"\\x01\\xff\" IAC SE, IAC GA"},
      {"cut by the end of the bytes", "ab" + IAC + WONT, "IAC WONT"},
      {"subnegotiation cut", IAC + SB + "\x18\x01", "IAC SB TERMINAL-TYPE SEND"},
      {"lone IAC at the end", "ab" + IAC, "IAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(telnetCommands(bytesOf(c.bytes)), c.named);
  }
}

TEST(TraceTelnet, LongRunsOfCommandsAreCounted) {
  std::string bytes;
  for (size_t i = 0; i < kNamedCommands + 5; ++i) bytes += "row" + IAC + EOR;
  std::string expected;
  for (size_t i = 0; i < kNamedCommands; ++i) expected += i == 0 ? "IAC EOR" : ", IAC EOR";
  EXPECT_EQ(telnetCommands(bytesOf(bytes)), expected + " and 5 more");
}

TEST(TraceTn3270, RecordsNamedByCommandOrKey) {
  // Pieces of one stream in order, each with the names it gives, in the order of its bytes.
  struct Piece {
    std::string bytes;
    std::string named;
  };
  struct Case {
    const char* name;
    Direction direction;
    std::vector<Piece> pieces;
  } cases[] = {
      {"negotiation, then records",
       Direction::FromHost,
       {{IAC + DO + "\x18" + IAC + SB + "\x18\x01" + IAC + SE,
         "IAC DO TERMINAL-TYPE, IAC SB TERMINAL-TYPE SEND IAC SE"},
        {IAC + WILL + "\x19" + "\xF5\xC3\x11\x40\x40" + IAC + EOR + "\x01\xC3" + IAC + EOR,
         "IAC WILL END-OF-RECORD, Erase/Write, IAC EOR, Write, IAC EOR"}}},
      {"a record split across reads is named once, the next after its IAC EOR",
       Direction::FromHost,
       {{"\xF5\xC3\x11", "Erase/Write"},
        {"\x40\x40" + IAC + EOR, "IAC EOR"},
        {"\x7E\xC3", "Erase/Write Alternate"}}},
      {"IAC IAC is data, not the end of a record",
       Direction::FromHost,
       {{"\xF1\xC3" + IAC + IAC + "\x01" + IAC + EOR, "Write, IAC EOR"}}},
      {"unknown command", Direction::FromHost, {{"\x99" + IAC + EOR, "command 0x99, IAC EOR"}}},
      {"an IAC cut off at the end is no command",
       Direction::FromHost,
       {{"\xF5\xC3" + IAC + EOR + IAC, "Erase/Write, IAC EOR, IAC"}}},
      {"keys",
       Direction::ToHost,
       {{"\x7D\x40\x40\x11\x40\x40" + IAC + EOR, "ENTER, IAC EOR"},
        {"\xF3\x40\x40" + IAC + EOR + "\x6D\x40\x40" + IAC + EOR, "PF3, IAC EOR, CLEAR, IAC EOR"},
        {"\x4C" + IAC + EOR + "\x99" + IAC + EOR, "PF24, IAC EOR, AID 0x99, IAC EOR"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool atStart = true;
    for (const auto& piece : c.pieces) {
      EXPECT_EQ(records3270(bytesOf(piece.bytes), c.direction, atStart), piece.named);
    }
  }
}

TEST(TraceLines, MarkersSpelledOut) {
  struct Case {
    const char* name;
    uint8_t mark;
    std::string line;
    std::string described;
  } cases[] = {
      {"text", 0, "zeldemo> ", "\"zeldemo> \""},
      {"escapes", 0, std::string("a\"b\\c\0\x7f", 7), R"("a\"b\\c\x00\x7f")"},
      {"quiet marker", 0, "\x04", "quiet"},
      {"event", 0, "\x05GA", "event GA"},
      {"socket error event", 0,
       "\x05"
       "E104",
       "event E104"},
      {"echo mark on text", 0x06, "ls", "echo mark, \"ls\""},
      {"echo mark on the quiet marker", 0x06, "\x04", "echo mark, quiet"},
      {"echo mark alone", 0x06, "", "echo mark"},
      {"0x04 inside a longer line is text", 0, "\x04x", R"("\x04x")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describeLine(c.mark, bytesOf(c.line)), c.described);
  }
}

// A scratch folder of the test's own.
struct Folder {
  std::string path;
  Folder() {
    char name[] = "/tmp/zel-trace-XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const char* name) const { return path + "/" + name; }
};

std::string contents(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return "<missing>";
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

TEST(TraceFile, CreatedOwnerOnlyAndAppended) {
  Folder folder;
  const std::string path = folder / "trace";
  const mode_t saved = umask(0);  // the mode must not depend on a restrictive umask
  const int fd = os::openAppendFile(path.c_str());
  umask(saved);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  os::appendWhole(fd, std::string_view("one\n"));
  close(fd);

  const int again = os::openAppendFile(path.c_str());
  ASSERT_GE(again, 0);
  os::appendWhole(again, std::string_view("two\n"));
  close(again);
  EXPECT_EQ(contents(path), "one\ntwo\n");
}

TEST(TraceFile, RefusesWhatIsNotAPlainFile) {
  Folder folder;
  const std::string target = folder / "target";
  {
    FILE* file = std::fopen(target.c_str(), "w");
    std::fputs("untouched\n", file);
    std::fclose(file);
  }
  ASSERT_EQ(symlink(target.c_str(), (folder / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder / "dir").c_str(), 0700), 0);

  for (const char* name : {"link", "fifo", "dir", "missing-folder/trace"}) {
    SCOPED_TRACE(name);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(os::openAppendFile((folder / name).c_str()), -1);
    // A FIFO without a reader would block a plain open for writing forever.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  EXPECT_EQ(contents(target), "untouched\n");

  // A FIFO with a reader opens, and is still refused.
  const int reader = open((folder / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(os::openAppendFile((folder / "fifo").c_str()), -1);
  // Refused without being opened: a FIFO that a writer had opened and closed again would report
  // the hang-up to its reader.
  pollfd events{reader, POLLIN, 0};
  EXPECT_EQ(poll(&events, 1, 0), 0) << "the FIFO was opened for writing, events " << events.revents;
  close(reader);

  // A device is refused the same way.
  EXPECT_EQ(os::openAppendFile("/dev/null"), -1);
}

// Someone else's file, or one others may read, would hand them every line sent: an existing file
// is used only when it is private and this user's own.
TEST(TraceFile, ExistingFileOnlyWhenPrivateAndOurs) {
  Folder folder;
  struct Case {
    const char* name;
    mode_t mode;
    bool used;
  };
  const Case cases[] = {
      {"owner read-write", 0600, true},
      {"owner only, with execute", 0700, true},
      {"group may read", 0640, false},
      {"others may read", 0604, false},
      {"others may write", 0602, false},
      {"group may execute", 0610, false},
      {"readable by all, a common default", 0644, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / c.name;
    {
      FILE* file = std::fopen(path.c_str(), "w");
      std::fputs("before\n", file);
      std::fclose(file);
    }
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const int fd = os::openAppendFile(path.c_str());
    EXPECT_EQ(fd >= 0, c.used);
    if (fd >= 0) {
      os::appendWhole(fd, std::string_view("after\n"));
      close(fd);
    }
    EXPECT_EQ(contents(path), c.used ? "before\nafter\n" : "before\n");
  }
}

TEST(TraceFile, AnotherUsersFileIsRefused) {
  // Giving a file away takes privileges: the test runs where it has them (CI's container).
  Folder folder;
  const std::string path = folder / "theirs";
  {
    FILE* file = std::fopen(path.c_str(), "w");
    std::fputs("theirs\n", file);
    std::fclose(file);
  }
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  if (chown(path.c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "cannot give a file to another user here (not root)";
  }
  EXPECT_EQ(os::openAppendFile(path.c_str()), -1);
  EXPECT_EQ(contents(path), "theirs\n");
}

}  // namespace
}  // namespace zel::trace
