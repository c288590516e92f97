// TN3270E through the 3270 interpreter: the negotiation (every REQUEST, IS and REJECT path and
// the functions' counter-proposals), the header on records both ways, responses and each data
// type. Each case is fed whole, byte by byte and split in two at every offset, and must give the
// same replies, lines and outcome every time.
#include "tn3270e.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "internal_bytes.h"
#include "receiver3270.h"
#include "recording_sink.h"

namespace zel {
namespace {

using test::bytes;
using test::bytesOf;
using test::ebc;
using test::RecordingSink;
using test::sba;
using Lines = std::vector<std::string>;
using Connect = SharedScreen::Connect;

const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", SB = "\xFA", SE = "\xF0",
                  EOR = "\xFF\xEF";
const std::string TN3270E = "\x28", TTYPE = "\x18";
// The subnegotiation's bytes.
const std::string CONNECT = "\x01", DEVICE_TYPE = "\x02", FUNCTIONS = "\x03", IS = "\x04",
                  REASON = "\x05", REJECT = "\x06", REQUEST = "\x07", SEND = "\x08";
const std::string BIND_IMAGE = std::string(1, '\0'), DATA_STREAM_CTL = "\x01", RESPONSES = "\x02",
                  SYSREQ = "\x04";
const std::string EW = "\xF5", W = "\xF1", WCC = "\xC3", RM = "\xF6";

std::string sub(const std::string& content) {
  return IAC + SB + TN3270E + content + IAC + SE;
}
// A record's header: data type, request flag, response flag, sequence number.
std::string header(int type, int response = 0, int sequence = 0) {
  std::string h = bytes({type, 0, response, sequence >> 8, sequence & 0xFF});
  // On the wire a 0xFF of the sequence number is doubled.
  std::string wire;
  for (char c : h) {
    wire += c;
    if (c == '\xFF') wire += c;
  }
  return wire;
}

// The host's side of a negotiation that ends in force with every function this side asks for.
const std::string kOffer = IAC + DO + TN3270E + sub(SEND + DEVICE_TYPE);
const std::string kWillReply = IAC + WILL + TN3270E;
const std::string kAskAll = sub(FUNCTIONS + REQUEST + BIND_IMAGE + RESPONSES + SYSREQ);
std::string inForce(const std::string& lu = "TERM0001") {
  return kOffer + sub(DEVICE_TYPE + IS + "IBM-3278-2-E" + CONNECT + lu) +
         sub(FUNCTIONS + IS + BIND_IMAGE + RESPONSES + SYSREQ);
}
// What this side answers up to its DEVICE-TYPE REQUEST, then up to its FUNCTIONS REQUEST.
std::string deviceRequest(const std::string& asked = "") {
  return kWillReply +
         sub(DEVICE_TYPE + REQUEST + "IBM-3278-2-E" + (asked.empty() ? "" : CONNECT + asked));
}
std::string inForceReplies(const std::string& asked = "") {
  return deviceRequest(asked) + kAskAll;
}

struct Case {
  const char* name;
  std::string lu;  // asked for
  std::string input;
  std::string replies;
  Lines lines = {};
  // The outcome, as the sender and zelget see it.
  bool tn3270e = true;
  std::string assigned = "TERM0001";
  Connect connect = Connect::Settled;
  uint8_t inputType = 0;
  bool sysreq = true;
  bool offered = true;  // the tn3270e setting
};

std::vector<Case> cases() {
  const std::string HELLO = ebc("HELLO");
  return {
      // The negotiation.
      {"OfferTakenWithTheLuAsked", "TERM0001", inForce(), inForceReplies("TERM0001")},
      {"AnyLuWhenNoneIsNamedAndTheHostsOneIsReported",
       "",
       inForce("LU42"),
       inForceReplies(),
       {},
       true,
       "LU42"},
      {"DeviceTypeIsWithoutConnectLeavesTheLuEmpty",
       "",
       kOffer + sub(DEVICE_TYPE + IS + "IBM-3278-2-E") + sub(FUNCTIONS + IS + BIND_IMAGE),
       inForceReplies(),
       {},
       true,
       "",
       Connect::Settled,
       0,
       false},
      {"HostsSubsetRequestIsAgreedAsItIs",
       "",
       kOffer + sub(DEVICE_TYPE + IS + "IBM-3278-2-E" + CONNECT + "TERM0001") +
           sub(FUNCTIONS + REQUEST + BIND_IMAGE),
       inForceReplies() + sub(FUNCTIONS + IS + BIND_IMAGE),
       {},
       true,
       "TERM0001",
       Connect::Settled,
       0,
       false},
      {"HostsEmptyRequestIsAgreedWithNoFunctions",
       "",
       kOffer + sub(DEVICE_TYPE + IS + "IBM-3278-2-E" + CONNECT + "TERM0001") +
           sub(FUNCTIONS + REQUEST),
       inForceReplies() + sub(FUNCTIONS + IS),
       {},
       true,
       "TERM0001",
       Connect::Settled,
       0,
       false},
      {"CounterProposalWithAnUnknownFunctionIsAnsweredWithThePartTaken", "",
       kOffer + sub(DEVICE_TYPE + IS + "IBM-3278-2-E" + CONNECT + "TERM0001") +
           sub(FUNCTIONS + REQUEST + BIND_IMAGE + DATA_STREAM_CTL + SYSREQ) +
           sub(FUNCTIONS + IS + BIND_IMAGE + SYSREQ),
       inForceReplies() + sub(FUNCTIONS + REQUEST + BIND_IMAGE + SYSREQ)},
      {"FunctionsIsBeyondTheAskedAreCutToWhatBothName",
       "",
       kOffer + sub(DEVICE_TYPE + IS + "IBM-3278-2-E" + CONNECT + "TERM0001") +
           sub(FUNCTIONS + IS + BIND_IMAGE + DATA_STREAM_CTL),
       inForceReplies(),
       {},
       true,
       "TERM0001",
       Connect::Settled,
       0,
       false},
      {"EndlessCounterProposalsAreDeclined",
       "",
       kOffer + sub(DEVICE_TYPE + IS + "IBM-3278-2-E") +
           [] {
             std::string s;
             for (int i = 0; i < 5; ++i) s += sub(FUNCTIONS + REQUEST + DATA_STREAM_CTL);
             return s;
           }(),
       inForceReplies() +
           [] {
             std::string s;
             for (int i = 0; i < 4; ++i) s += sub(FUNCTIONS + REQUEST);
             return s;
           }() +
           IAC + WONT + TN3270E,
       {},
       false,
       "",
       Connect::Pending,
       0,
       false},
      {"LuRefusedByName",
       "NOSUCH",
       kOffer + sub(DEVICE_TYPE + REJECT + REASON + "\x03"),
       deviceRequest("NOSUCH"),
       {},
       false,
       "",
       Connect::Refused,
       0,
       false},
      {"LuInUse",
       "BUSY",
       kOffer + sub(DEVICE_TYPE + REJECT + REASON + "\x01"),
       deviceRequest("BUSY"),
       {},
       false,
       "",
       Connect::Refused,
       0,
       false},
      // A device type refused falls back to plain tn3270, where the LU follows the type.
      {"DeviceTypeRejectedFallsBackAndTheLuGoesInTheTerminalType",
       "L1",
       kOffer + sub(DEVICE_TYPE + REJECT + REASON + "\x04") + IAC + DO + TTYPE + IAC + SB + TTYPE +
           "\x01" + IAC + SE + IAC + DO + TN3270E,
       deviceRequest("L1") + IAC + WONT + TN3270E + IAC + WILL + TTYPE + IAC + SB + TTYPE +
           std::string(1, '\0') + "IBM-3278-2@L1" + IAC + SE + IAC + WONT + TN3270E,
       {},
       false,
       "L1",
       Connect::Settled,
       0,
       false},
      {"DeviceInUseWithoutAnLuNamedFallsBack",
       "",
       kOffer + sub(DEVICE_TYPE + REJECT + REASON + "\x01"),
       deviceRequest() + IAC + WONT + TN3270E,
       {},
       false,
       "",
       Connect::Pending,
       0,
       false},
      {"RejectWithoutReasonFallsBack",
       "",
       kOffer + sub(DEVICE_TYPE + REJECT),
       deviceRequest() + IAC + WONT + TN3270E,
       {},
       false,
       "",
       Connect::Pending,
       0,
       false},
      {"SettingOffRefusesTheOption",
       "L1",
       IAC + DO + TN3270E,
       IAC + WONT + TN3270E,
       {},
       false,
       "",
       Connect::Pending,
       0,
       false,
       false},
      {"SubnegotiationsOutOfTurnAreDropped", "",
       IAC + DO + TN3270E + sub(DEVICE_TYPE + IS + "X") + sub(FUNCTIONS + IS) +
           sub(SEND + DEVICE_TYPE) + sub(SEND + DEVICE_TYPE) + sub("\x09") +
           sub(DEVICE_TYPE + IS + "IBM-3278-2-E" + CONNECT + "TERM0001") +
           sub(FUNCTIONS + IS + BIND_IMAGE + RESPONSES + SYSREQ),
       inForceReplies()},
      {"HostTurnsItOffAndRecordsHaveNoHeader",
       "",
       inForce() + IAC + "\xFE" + TN3270E + EW + WCC + HELLO + EOR,
       inForceReplies() + IAC + WONT + TN3270E,
       {"HELLO"},
       false,
       "TERM0001",
       Connect::Settled,
       0,
       false},

      // Records and responses.
      {"DataRecordAskingAlwaysGetsAPositiveResponse",
       "",
       inForce() + header(0, 2, 5) + EW + WCC + HELLO + EOR,
       inForceReplies() + header(2, 0, 5) + std::string(1, '\0') + EOR,
       {"HELLO"}},
      {"SequenceNumberWithFFIsDoubledBothWays",
       "",
       inForce() + header(0, 2, 0x01FF) + EW + WCC + HELLO + EOR,
       inForceReplies() + header(2, 0, 0x01FF) + std::string(1, '\0') + EOR,
       {"HELLO"}},
      {"ErrorResponseOnlyWhenTheRecordFails",
       "",
       inForce() + header(0, 1, 6) + EW + WCC + HELLO + EOR + header(0, 1, 7) + "\x99" + HELLO +
           EOR,
       inForceReplies() + header(2, 1, 7) + std::string(1, '\0') + EOR,
       {"HELLO", "     rHELLO"}},
      {"UnknownCommandAskingAlwaysGetsCommandReject",
       "",
       inForce() + header(0, 2, 9) + "\x99" + EOR,
       inForceReplies() + header(2, 1, 9) + std::string(1, '\0') + EOR,
       {"r"}},
      {"PrinterDataIsRejected", "", inForce() + header(1, 2, 3) + "ABC" + EOR,
       inForceReplies() + header(2, 1, 3) + std::string(1, '\0') + EOR},
      {"NoResponseWhenNotAsked",
       "",
       inForce() + header(0, 0, 1) + EW + WCC + HELLO + EOR,
       inForceReplies(),
       {"HELLO"}},
      {"RecordCutInsideItsHeaderIsDropped",
       "",
       inForce() + bytes({0, 0}) + EOR + header(0) + EW + WCC + HELLO + EOR,
       inForceReplies(),
       {"HELLO"}},
      {"ReadModifiedAnswerCarriesAHeaderAndTheNextSequenceNumber", "",
       inForce() + header(0) + RM + EOR + header(0) + RM + EOR,
       inForceReplies() + header(0, 0, 0) + bytes({0x60, 0x40, 0x40}) + EOR + header(0, 0, 1) +
           bytes({0x60, 0x40, 0x40}) + EOR},
      {"SscpLuTextShowsAsLinesAndTakesTypedLinesBack",
       "",
       inForce() + header(7) + ebc("HELLO") + "\x15" + ebc("WORLD") + EOR,
       inForceReplies(),
       {"HELLO", "WORLD"},
       true,
       "TERM0001",
       Connect::Settled,
       7},
      {"NvtTextShowsAsLines",
       "",
       inForce() + header(5) + "one\r\ntwo\r\n" + EOR,
       inForceReplies(),
       {"one", "two"},
       true,
       "TERM0001",
       Connect::Settled,
       5},
      {"ThreeTwoSeventyDataAfterSscpTextTakesTypedLinesAsRecordsAgain",
       "",
       inForce() + header(7) + ebc("USS") + EOR + header(0) + EW + WCC + HELLO + EOR,
       inForceReplies(),
       {"USS", "HELLO"}},
      {"UnbindClearsAndBindImageIsTakenWithoutAResponse",
       "",
       inForce() + header(0) + EW + WCC + HELLO + EOR + header(4, 2) + "\x01" + EOR + header(3, 2) +
           std::string(30, '\0') + EOR,
       inForceReplies(),
       {"HELLO"}},
  };
}

using Pieces = std::vector<std::string>;

template <typename Check>
void everyFeeding(const std::string& input, Check check) {
  {
    SCOPED_TRACE("whole");
    check(Pieces{input});
  }
  {
    SCOPED_TRACE("byte by byte");
    Pieces bytewise;
    for (char c : input) bytewise.emplace_back(1, c);
    check(bytewise);
  }
  for (size_t at = 1; at < input.size(); ++at) {
    SCOPED_TRACE("split at " + std::to_string(at));
    check(Pieces{input.substr(0, at), input.substr(at)});
  }
}

struct Outcome {
  RecordingSink sink;
  bool tn3270e = false;
  bool sysreq = false;
  std::string lu;
  Connect connect = Connect::Pending;
  uint8_t inputType = 0;
  std::string screen;
  ScreenSize defaultSize, alternateSize, size;
};

Outcome run(int model, const std::string& lu, bool offered, const Pieces& pieces) {
  Outcome outcome;
  SharedScreen screen(model);
  Settings settings(true);
  EXPECT_EQ(settings.set("tn3270e", offered ? "on" : "off", Settings::When::Opening), Settings::Result::Applied);
  auto receiver = makeReceiver3270(outcome.sink, model, screen, settings, lu);
  for (const auto& piece : pieces) receiver->feed(bytesOf(piece));
  std::lock_guard lock(screen.mutex);
  outcome.tn3270e = screen.tn3270e;
  outcome.sysreq = screen.sysreq;
  outcome.lu = screen.lu;
  outcome.connect = screen.connect;
  outcome.inputType = screen.inputType;
  outcome.defaultSize = screen.image.defaultSize();
  outcome.alternateSize = screen.image.alternateSize();
  outcome.size = screen.published.size();
  outcome.screen.resize(renderedSize(outcome.size));
  outcome.screen.resize(screen.published.render(outcome.screen));
  return outcome;
}

TEST(Tn3270e, NegotiationAndRecordTableWholeBytewiseAndSplit) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    everyFeeding(c.input, [&](const Pieces& pieces) {
      const Outcome o = run(2, c.lu, c.offered, pieces);
      EXPECT_EQ(o.sink.replies, c.replies);
      EXPECT_EQ(o.sink.lines, c.lines);
      EXPECT_EQ(o.tn3270e, c.tn3270e);
      EXPECT_EQ(o.lu, c.assigned);
      EXPECT_EQ(o.connect, c.connect);
      EXPECT_EQ(o.inputType, c.inputType);
      EXPECT_EQ(o.sysreq, c.sysreq);
    });
  }
}

// A BIND-IMAGE of the x3270 target's kind: 20 bytes, then the default and alternate sizes and
// how to take them.
std::string bindImage(int rows, int columns, int altRows, int altColumns, int how) {
  return bytes({0x31, 0x01,    0x03,    0x03,       0xB1, 0x90, 0x30, 0x80, 0x00, 0x87,
                0x87, 0xF8,    0x87,    0x00,       0x02, 0x80, 0x00, 0x00, 0x00, 0x00,
                rows, columns, altRows, altColumns, how,  0x00, 0x00, 0x00});
}

TEST(Tn3270e, BindImageSizesBecomeTheScreens) {
  struct SizeCase {
    const char* name;
    int model;
    std::string bind;
    ScreenSize defaultSize, alternateSize;
  } cases[] = {
      {"BothGiven", 3, bindImage(24, 80, 32, 80, 0x7F), {24, 80}, {32, 80}},
      {"DefaultOnlyIsAlsoTheAlternate", 4, bindImage(32, 80, 43, 80, 0x7E), {32, 80}, {32, 80}},
      {"TwentyFourByEightyAndTheModelsAlternate",
       5,
       bindImage(0, 0, 0, 0, 0x03),
       {24, 80},
       {27, 132}},
      {"TwentyFourByEightyOnly", 3, bindImage(0, 0, 0, 0, 0x02), {24, 80}, {24, 80}},
      {"TooLargeForTheModelIsLeftOut", 2, bindImage(43, 80, 43, 80, 0x7F), {24, 80}, {24, 80}},
      {"NoBindRuIsLeftOut", 3, std::string(28, '\0'), {24, 80}, {32, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = inForce() + header(3) + c.bind + EOR + header(0) + "\x7E" + WCC +
                              sba(c.alternateSize.cells() - 1) + ebc("Z") + EOR;
    everyFeeding(input, [&](const Pieces& pieces) {
      const Outcome o = run(c.model, "", true, pieces);
      EXPECT_EQ(o.defaultSize, c.defaultSize);
      EXPECT_EQ(o.alternateSize, c.alternateSize);
      // Erase/Write Alternate then shows the alternate size, its last position written.
      EXPECT_EQ(o.size, c.alternateSize);
      EXPECT_EQ(o.screen.substr(o.screen.size() - 2), "Z\n");
    });
  }
}

TEST(Tn3270e, SscpLuTextAndUnbindOnTheScreen) {
  const std::string sscp = inForce() + header(7) + ebc("LOGON") + "\x15" + ebc("APPLID") + EOR;
  everyFeeding(sscp, [&](const Pieces& pieces) {
    const Outcome o = run(2, "", true, pieces);
    EXPECT_EQ(o.screen.substr(0, 81), "LOGON" + std::string(75, ' ') + "\n");
    EXPECT_EQ(o.screen.substr(81, 81), "APPLID" + std::string(74, ' ') + "\n");
  });
  const std::string unbound = sscp + header(4) + "\x01" + EOR;
  everyFeeding(unbound, [&](const Pieces& pieces) {
    const Outcome o = run(2, "", true, pieces);
    EXPECT_EQ(o.screen.find_first_not_of(" \n"), std::string::npos);
  });
}

TEST(Tn3270e, HeaderAndResponseBytes) {
  uint8_t out[tn3270e::kMaxResponseBytes];
  struct HeaderCase {
    tn3270e::Header header;
    std::string wire;
  } cases[] = {
      {{tn3270e::DataType::Data3270, 0, 0, 0}, bytes({0, 0, 0, 0, 0})},
      {{tn3270e::DataType::SscpLuData, 0, 2, 0x1234}, bytes({7, 0, 2, 0x12, 0x34})},
      {{tn3270e::DataType::NvtData, 0, 0, 0xFFFF}, bytes({5, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const auto& c : cases) {
    const size_t n = tn3270e::writeHeader(c.header, out);
    EXPECT_EQ(std::string(out, out + n), c.wire);
    std::array<uint8_t, 5> undoubled{};
    for (size_t i = 0, j = 0; i < 5; ++i, ++j) {
      undoubled[i] = out[j];
      if (out[j] == 0xFF && i >= 3) ++j;
    }
    EXPECT_EQ(tn3270e::parseHeader(undoubled), c.header);
  }
  size_t n = tn3270e::writeResponse(0x0102, true, 0, out);
  EXPECT_EQ(std::string(out, out + n), bytes({2, 0, 0, 1, 2, 0, 0xFF, 0xEF}));
  n = tn3270e::writeResponse(0x0102, false, tn3270e::OPERATION_CHECK, out);
  EXPECT_EQ(std::string(out, out + n), bytes({2, 0, 1, 1, 2, 2, 0xFF, 0xEF}));
}

TEST(Tn3270e, RejectReasonsNamedAndSortedIntoLuAndDeviceType) {
  EXPECT_EQ(tn3270e::reasonName(tn3270e::INV_NAME), "INV-NAME");
  EXPECT_EQ(tn3270e::reasonName(tn3270e::UNSUPPORTED_REQ), "UNSUPPORTED-REQ");
  EXPECT_EQ(tn3270e::reasonName(200), "");
  for (uint8_t r :
       {tn3270e::CONN_PARTNER, tn3270e::DEVICE_IN_USE, tn3270e::INV_ASSOCIATE, tn3270e::INV_NAME}) {
    EXPECT_TRUE(tn3270e::refusesName(r)) << int(r);
  }
  for (uint8_t r : {tn3270e::INV_DEVICE_TYPE, tn3270e::TYPE_NAME_ERROR, tn3270e::UNKNOWN_ERROR,
                    tn3270e::UNSUPPORTED_REQ}) {
    EXPECT_FALSE(tn3270e::refusesName(r)) << int(r);
  }
}

}  // namespace
}  // namespace zel
