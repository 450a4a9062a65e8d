// T.30 frames: the bytes we send, the collector and the parser.
#include <gtest/gtest.h>

#include "fax/hdlc_frames.h"
#include "fax/modem_commands.h"
#include "fax_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds the string from the iterator range, so an octet of 00h stays in it. DIS frames contain
// such octets, and building from a C string would stop at the first one.
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

class FrameOutputTest : public ::testing::Test {
 protected:
  // Waits up to 2000 ms for n bytes, then hands over all that was written. Callers compare the
  // whole result with one frame, so leftovers from the previous loop pass would show up as a
  // mismatch. EXPECT is used because ASSERT macros cannot be used in a function that returns a
  // value.
  Bytes Sent(std::size_t n) {
    EXPECT_TRUE(engine_.device().WaitWritten(n, 2000));
    return engine_.device().TakeWritten();
  }
  fax_test::EngineFixture engine_;
};

TEST_F(FrameOutputTest, CsiBytes) {
  // The identifier is padded with blanks to 20 octets and sent last character first. "12345" thus
  // becomes fifteen 20h octets followed by 35 34 33 32 31, while a 20-letter identifier leaves no
  // room for padding and is simply reversed.
  const struct {
    const char* id;
    Bytes fif;
  } cases[] = {
      {"", Bytes(20, 0x20)},
      {"12345", Concat({Bytes(15, 0x20), {0x35, 0x34, 0x33, 0x32, 0x31}})},
      {"ABCDEFGHIJKLMNOPQRST", Bytes{'T', 'S', 'R', 'Q', 'P', 'O', 'N', 'M', 'L', 'K',
                                     'J', 'I', 'H', 'G', 'F', 'E', 'D', 'C', 'B', 'A'}},
  };
  for (const auto& c : cases) {
    engine_.fr().StationID.Assign(c.id);
    fax::SendCsiFrame(engine_.rec());
    // 25 bytes are 3 header octets, 20 identifier octets and the closing DLE ETX. The control
    // octet is 03h, not 13h, because the DIS follows as the final frame.
    EXPECT_EQ(Sent(25), Concat({{0xFF, 0x03, 0x40}, c.fif, {0x10, 0x03}})) << c.id;
  }
}

TEST_F(FrameOutputTest, DisBytesForEachRateIndex) {
  // Indexed by ModIndex. Only 1, 2, 5 and 6 change the octet; 3 and 4 share 4Eh, and so do 0 and
  // 7, which lie outside the rate indices 1 to 6.
  const std::uint8_t octet2[8] = {0x4E, 0x42, 0x4A, 0x4E, 0x4E, 0x5E, 0x6E, 0x4E};
  for (int index = 0; index <= 7; ++index) {
    engine_.sd().ModIndex = static_cast<std::uint16_t>(index);
    fax::SendDisFrame(engine_.rec());
    EXPECT_EQ(Sent(9), (Bytes{0xFF, 0x13, 0x80, 0x00, octet2[index], 0xF9, 0x00, 0x10, 0x03}))
        << index;
  }
}

TEST_F(FrameOutputTest, SimpleFrames) {
  // MCF appears twice to show that the final flag changes nothing but the control octet, from 03h
  // to 13h.
  const struct {
    std::uint8_t fcf;
    bool final;
    std::uint8_t control;
  } cases[] = {{fax::kFcfCfr, true, 0x13}, {fax::kFcfFtt, true, 0x13},
               {fax::kFcfMcf, true, 0x13}, {fax::kFcfMcf, false, 0x03}};
  for (const auto& c : cases) {
    fax::SendSimpleFrame(engine_.rec(), c.fcf, c.final);
    EXPECT_EQ(Sent(5), (Bytes{0xFF, c.control, c.fcf, 0x10, 0x03}));
  }
}

// The parser on a frame placed in Response, without a port.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fax::InitReceiveRecord(rec_, "", nullptr, window_.id()), 0);
    // With every local modulation allowed, our modem does not limit a negotiation unless a test
    // switches entries off itself.
    for (bool& m : sd().LocalMods) m = true;
  }
  fax::TSessionData& sd() { return *rec_->SessionData; }
  fax::TFaxRecord& fr() { return *rec_->FaxRecord; }
  // Puts the frame in Response as the collector would and lets the parser report through the two
  // flags. They are not cleared here on purpose: tests that expect false after an earlier true
  // prove that the parser writes them on each call.
  std::int32_t Parse(const Bytes& frame) {
    sd().Response.Assign(Str(frame));
    return fax::ParseHdlcFrame(*rec_, retrain_, final_);
  }
  fax_test::EventWindow window_;
  std::unique_ptr<fax::TReceiveRecord> rec_;
  bool retrain_ = false;
  bool final_ = false;
};

TEST_F(ParserTest, TsiIsReversedAndJunkBeforeTheAddressIsDropped) {
  Bytes fif = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  fif.resize(20, ' ');
  EXPECT_EQ(Parse(Concat({{'O', 'K', '\r'}, {0xFF, 0x03, 0x43}, fif})), 0);
  // The digits arrive first and the 11 padding blanks last, so reversing the 20 octets puts the
  // blanks in front and turns 1 to 9 into 987654321.
  EXPECT_EQ(fr().RemoteID.str(), "           987654321");
  EXPECT_EQ(fr().FaxProgress, fax::fpGotCalledStationID);
  EXPECT_TRUE(sd().StatusPending);
  EXPECT_FALSE(final_);
  EXPECT_EQ(sd().LastFcf, 0x43);
  EXPECT_TRUE(sd().Response.empty());
}

TEST_F(ParserTest, ShortAndGarbageFramesNeverReadPastTheirEnd) {
  // Two identifier octets only: the rest reads as blanks.
  EXPECT_EQ(Parse({0xFF, 0x13, 0x42, '1', '2'}), 0);
  EXPECT_EQ(fr().RemoteID.str(), std::string(18, ' ') + "21");
  EXPECT_TRUE(final_);
  // A DCS without its information field: octets read as 0 (2400 bps).
  EXPECT_EQ(Parse({0xFF, 0x13, 0x82}), 0);
  EXPECT_EQ(sd().ModIndex, 1);
  EXPECT_EQ(sd().TrainCode.str(), "24");
  // Fewer than 3 octets, or no address: ignored.
  sd().LastFcf = 0x11;
  fr().FaxProgress = 0;
  // Each input breaks one condition: FFh 13h has the address but only two octets, while 13h 42h
  // '1' has three octets but no FFh to start from.
  for (const Bytes& junk : {Bytes{0xFF, 0x13}, Bytes{0x13, 0x42, '1'}, Bytes{}, Bytes{0xFF}}) {
    EXPECT_EQ(Parse(junk), 0);
    EXPECT_EQ(sd().LastFcf, 0x11);
    // The DCS above left this flag true, so false here shows that even an ignored frame resets it.
    EXPECT_FALSE(final_);
    EXPECT_EQ(fr().FaxProgress, 0);
  }
}

TEST_F(ParserTest, DcsDecodingTable) {
  // In octet 2, 40h means fine resolution and the bits under 3Ch select the rate: 46h gives fine
  // and 04h, hence 9600. Two patterns, 20h and 28h, lead to 14400. Octet 3 means wide only for 01h
  // here; 02h and 03h do not count as wide. The training code is the number later used with
  // AT+FRM, in its long-training form for 12000 and 14400.
  const struct {
    std::uint8_t octet2, octet3;
    int mod_index;
    std::int32_t bps;
    bool fine, wide;
    const char* train;
  } cases[] = {
      {0x46, 0x00, 4, 9600, true, false, "96"},   {0x62, 0x01, 6, 14400, true, true, "145"},
      {0x28, 0x02, 6, 14400, false, false, "145"}, {0x10, 0x01, 5, 12000, false, true, "121"},
      {0x00, 0x03, 1, 2400, false, false, "24"},  {0x08, 0x00, 2, 4800, false, false, "48"},
      {0x0C, 0x00, 3, 7200, false, false, "72"},  {0x04, 0x01, 4, 9600, false, true, "96"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse({0xFF, 0x13, 0x83, 0x00, c.octet2, c.octet3}), 0);
    EXPECT_EQ(sd().ModIndex, c.mod_index) << int(c.octet2);
    EXPECT_EQ(sd().SessionBPS, c.bps) << int(c.octet2);
    EXPECT_EQ(sd().IsFine, c.fine) << int(c.octet2);
    EXPECT_EQ(sd().IsWide, c.wide) << int(c.octet2);
    EXPECT_EQ(sd().TrainCode.str(), c.train) << int(c.octet2);
    // The frames end before the octet that holds the ECM bit, and an octet past the end reads as
    // 0.
    EXPECT_FALSE(sd().IsECM);
    EXPECT_EQ(fr().FaxProgress, fax::fpGettingConnectionParams);
  }
}

TEST_F(ParserTest, DisPicksTheFastestCommonRateAndChecksTheFormat) {
  sd().DesiredBPS = 14400;
  sd().LocalMods[5] = sd().LocalMods[6] = false;  // our modem: up to 9600
  EXPECT_EQ(Parse({0xFF, 0x13, 0x80, 0x00, 0x7E, 0x01}), 0);
  EXPECT_EQ(sd().ModIndex, 4);
  EXPECT_TRUE(sd().RemoteCanFine);
  EXPECT_TRUE(sd().RemoteCanWide);
  // A remote without fine resolution while the page format has it: -8060,
  // the frame stays, the state is untouched.
  sd().PageHeader.PageFlags = fax::pfFineResolution;
  rec_->State = fax::rf1CollFrms;
  const Bytes dis = {0xFF, 0x13, 0x80, 0x00, 0x0E, 0x00};
  // The incompatibility is not in the return value, which stays 0. A caller has to look at
  // LastError, and the window gets the code as an unsigned word: -8060 arrives as 57476.
  EXPECT_EQ(Parse(dis), 0);
  EXPECT_EQ(fr().LastError, fax::kErrFaxIncompatible);
  EXPECT_EQ(window_.Events().back(),
            (fax_test::Event{fax::kMsgFaxError, static_cast<std::uint16_t>(-8060)}));
  EXPECT_EQ(sd().Response.str(), Str(dis));
  EXPECT_EQ(rec_->State, fax::rf1CollFrms);
}

TEST_F(ParserTest, RetrainAndDisconnect) {
  // The codes come in pairs that differ only in the lowest bit (44h and 45h, 4Ch and 4Dh), and
  // both members of a pair must ask for a retrain.
  for (std::uint8_t fcf : {0x44, 0x45, 0x4C, 0x4D}) {
    EXPECT_EQ(Parse({0xFF, 0x13, fcf}), 0);
    EXPECT_TRUE(retrain_) << int(fcf);
  }
  for (std::uint8_t fcf : {0xFA, 0xFB}) EXPECT_EQ(Parse({0xFF, 0x13, fcf}), -6005);
  EXPECT_EQ(Parse({0xFF, 0x13, 0x2E}), 0);  // EOP: only LastFcf
  EXPECT_EQ(sd().LastFcf, 0x2E);
  EXPECT_FALSE(retrain_);
}

TEST_F(ParserTest, RemoteIdAsTextHasNoControlCharacters) {
  Bytes fif(20, ' ');
  fif[0] = '\n';
  fif[1] = '\r';
  // This octet comes last and so becomes the first character of the identifier. Text copied up to
  // a NUL would come out empty, hence the check for all 20 characters.
  fif[19] = 0x00;
  fif[5] = 0x7F;
  Parse(Concat({{0xFF, 0x03, 0x42}, fif}));
  fax::TStationID text;
  fax::CopyRemoteID(*rec_, text);
  EXPECT_EQ(text.str(), std::string(20, ' '));
  EXPECT_EQ(fr().RemoteID[19], '\n');  // the record keeps the raw octets
  EXPECT_EQ(fr().RemoteID[0], '\0');
}

TEST(MatchPatternTest, CrLfAcrossRepeatsAndSplits) {
  const char crlf[2] = {'\r', '\n'};
  const struct {
    std::string in;
    int matches;
  } cases[] = {{"\r\n", 1}, {"\r\r\n", 1}, {"\n\r", 0}, {"a\rb\n", 0}, {"\r\n\r\n", 2}};
  for (const auto& c : cases) {
    // The position is the whole state of the match and lives with the caller, so a pattern may be
    // split over deliveries. In CR CR LF the second CR fails to match LF but counts as a new
    // start, so the LF still completes the pair.
    std::uint8_t pos = 0;
    int matches = 0;
    for (char ch : c.in) matches += fax::MatchPattern(pos, ch, crlf) ? 1 : 0;
    EXPECT_EQ(matches, c.matches) << c.in.size();
  }
}

// The collector on a port: lines and frames as the modem delivers them.
class CollectorTest : public ::testing::Test {
 protected:
  // Feeds the bytes and runs one collector pass. True means a result line is waiting in Response;
  // a frame alone is consumed by the parser and gives false.
  bool Collect(const Bytes& in) {
    engine_.Feed(Str(in));
    return fax::CollectFrames(engine_.rec());
  }
  // A TSI whose 20 octets, in the order received, are `fif`, DLE-doubled.
  static Bytes Tsi(const Bytes& raw_fif) {
    Bytes out = {0xFF, 0x03, 0x42};
    for (std::uint8_t b : raw_fif) {
      out.push_back(b);
      // Only the information octets are doubled. The single DLE added after the loop, followed by
      // 03h, is therefore the only unpaired one and marks the end of the frame.
      if (b == 0x10) out.push_back(0x10);
    }
    out.push_back(0x10);
    out.push_back(0x03);
    return out;
  }
  fax_test::EngineFixture engine_;
};

TEST_F(CollectorTest, LinesAreTrimmedAndEmptyOnesSkipped) {
  EXPECT_FALSE(Collect({'\r', '\n', ' ', ' ', '\r', '\n'}));
  EXPECT_TRUE(Collect({'\r', '\n', 'C', 'O', 'N', 'N', 'E', 'C', 'T', '\r', '\n', 'O'}));
  EXPECT_EQ(engine_.sd().Response.str(), "CONNECT");
  fax::ResetResponse(engine_.rec());
  EXPECT_TRUE(fax::CollectFrames(engine_.rec()) == false);  // "O" waits for its line
  EXPECT_TRUE(Collect({'K', '\r', '\n'}));
  EXPECT_EQ(engine_.sd().Response.str(), "OK");
}

TEST_F(CollectorTest, ErrorLineAborts) {
  engine_.rec().State = fax::rf1CollFrms;
  EXPECT_TRUE(Collect({'\r', '\n', 'E', 'R', 'R', 'O', 'R', '\r', '\n'}));
  EXPECT_EQ(engine_.rec().State, fax::rfAbort);
  EXPECT_EQ(engine_.fr().LastError, fax::kErrBadModemResponse);
}

TEST_F(CollectorTest, FramesAreTransparent) {
  // Identifier octets holding DLE, DLE followed by 03h, and CR LF.
  const Bytes raw = {'1', 0x10, 0x03, '2', '\r', '\n', '3', 0x10, 0x10, 'x',
                     '4', '5',  '6',  '7', '8',  '9',  '0', '1',  '2',  0x10};
  ASSERT_EQ(fax::StartHdlcReceive(engine_.rec()), 0);
  EXPECT_TRUE(Collect({'\r', '\n', 'C', 'O', 'N', 'N', 'E', 'C', 'T', '\r', '\n'}));
  fax::ResetResponse(engine_.rec());
  // The doubled data hold 10 10 03, which must not end the frame, and finish with 10 10 10 03,
  // where the first two are data and the last two the end. The same pass goes on to the OK line,
  // so that is what Response holds.
  EXPECT_TRUE(Collect(Concat({Tsi(raw), {'\r', '\n', 'O', 'K', '\r', '\n'}})));
  EXPECT_EQ(engine_.sd().Response.str(), "OK");
  Bytes reversed(raw.rbegin(), raw.rend());
  EXPECT_EQ(engine_.fr().RemoteID.str(), Str(reversed));
  EXPECT_FALSE(engine_.sd().FrameFinal);
}

TEST_F(CollectorTest, FrameOutsideFrameReceptionEndsAtDleEtx) {
  EXPECT_FALSE(Collect({0xFF, 0x13, 0x83, 0x00, 0x46, 0x00, 0x10, 0x03}));
  EXPECT_EQ(engine_.sd().ModIndex, 4);
  EXPECT_TRUE(engine_.sd().FrameFinal);
  EXPECT_TRUE(engine_.sd().Response.empty());
}

TEST_F(CollectorTest, FrameSplitAcrossDeliveriesAndAnEscapedDleAtTheSplit) {
  ASSERT_EQ(fax::StartHdlcReceive(engine_.rec()), 0);
  Bytes raw(20, 'a');
  raw[10] = 0x10;
  const Bytes tsi = Tsi(raw);
  // The first delivery has 14 bytes: the header, ten 'a' and the first DLE. The escape state must
  // survive until the second DLE arrives; raw[10] then ends up at index 19 - 10 = 9 after the
  // reversal.
  const std::size_t split = 3 + 10 + 1;  // between the two DLEs of the doubled one
  EXPECT_FALSE(Collect(Bytes(tsi.begin(), tsi.begin() + split)));
  EXPECT_FALSE(Collect(Bytes(tsi.begin() + split, tsi.end())));
  EXPECT_EQ(engine_.fr().RemoteID[9], 0x10);
  EXPECT_EQ(engine_.fr().FaxProgress, fax::fpGotCalledStationID);
}

TEST_F(CollectorTest, DisconnectByStateAndRetrain) {
  const Bytes dcn = {0xFF, 0x13, 0xFA, 0x10, 0x03};
  engine_.rec().State = fax::rf1WaitDCN;
  // A stale error, set so that the check below can see it cleared. While waiting for DCN a
  // disconnect is the normal end of the call, whereas the same frame in rf1WaitEOP aborts with
  // -6005.
  engine_.fr().LastError = -6006;
  ASSERT_EQ(fax::StartHdlcReceive(engine_.rec()), 0);
  EXPECT_FALSE(Collect(dcn));
  EXPECT_EQ(engine_.fr().LastError, 0);
  EXPECT_EQ(engine_.rec().State, fax::rf1WaitDCN);
  EXPECT_TRUE(engine_.window().Events().empty());

  engine_.rec().State = fax::rf1WaitEOP;
  EXPECT_TRUE(Collect(dcn));
  EXPECT_EQ(engine_.rec().State, fax::rfAbort);
  EXPECT_EQ(engine_.window().Events().back(),
            (fax_test::Event{fax::kMsgFaxError, static_cast<std::uint16_t>(-6005)}));

  // Drops the AT+FRH=3 of the start above, so that the wait for 9 bytes, the length of that
  // command with its CR, can only be met by the new one sent for the retrain.
  engine_.device().TakeWritten();
  engine_.rec().State = fax::rf1Retrain;
  EXPECT_FALSE(Collect({0xFF, 0x13, 0x4C, 0x10, 0x03}));  // RTN
  EXPECT_EQ(engine_.rec().State, fax::rf1CollFrms);
  ASSERT_TRUE(engine_.device().WaitWritten(9, 2000));
  EXPECT_NE(Str(engine_.device().TakeWritten()).find("AT+FRH=3\r"), std::string::npos);
}

}  // namespace
