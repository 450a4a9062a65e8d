/*
 * Queues the answering station's frames and turns modem input into text lines or parsed frames.
 * CollectFrames feeds CollectFrameChar one character at a time; Response holds either the line or
 * the frame being collected, and InFrame decides which rules apply. A finished frame passes
 * through FrameEnded to ParseHdlcFrame, which stores what it learns in the session and fax
 * records, after which FrameEnded may change State. FFh opens a transparent frame only after
 * StartHdlcReceive has set HdlcReceiving.
 */
#include "fax/hdlc_frames.h"

#include "fax/fax_session.h"
#include "fax/modem_commands.h"

namespace fax {

namespace {

constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;
constexpr char kAddress = static_cast<char>(0xFF);
constexpr char kCrLf[2] = {'\r', '\n'};
constexpr char kDleEtx[2] = {kDle, kEtx};
// The two control octets differ in bit 10h, the bit ParseHdlcFrame tests to set `final`.
constexpr std::uint8_t kControlFinal = 0x13;
constexpr std::uint8_t kControlMore = 0x03;
constexpr std::uint8_t kDisOctet3 = 0xF9;  // 1728/2048 px, unlimited length, 0 ms, extend
constexpr std::size_t kIdLength = 20;

void Put(TReceiveRecord& rec, std::uint8_t octet) {
  if (TDispatcher* d = rec.FaxRecord->Dispatcher) d->PutChar(static_cast<char>(octet));
}

std::uint8_t Octet(const TResponseLine& frame, std::size_t i) {
  return i < frame.size() ? static_cast<std::uint8_t>(frame[i]) : 0;
}

// The cast keeps characters from 80h up out of the test even where char is signed.
bool IsBlankOrControl(char c) { return static_cast<std::uint8_t>(c) <= 0x20; }

// Removes leading and trailing blanks and control characters.
void Trim(TResponseLine& line) {
  std::size_t end = line.size();
  while (end > 0 && IsBlankOrControl(line[end - 1])) --end;
  line.Truncate(end);
  std::size_t begin = 0;
  while (begin < line.size() && IsBlankOrControl(line[begin])) ++begin;
  line.EraseFront(begin);
}

// A frame has ended: parse it and act on DCN and on a repeat request.
void FrameEnded(TReceiveRecord& rec, bool& result) {
  TSessionData& sd = *rec.SessionData;
  // Cleared here as well because ParseHdlcFrame returns without ResetResponse on an incompatible
  // DIS; InFrame left set would make the next text line look like frame octets.
  sd.InFrame = false;
  sd.FrameDle = false;
  bool retrain = false;
  const std::int32_t code = ParseHdlcFrame(rec, retrain, sd.FrameFinal);
  if (code == kErrCancelRequested) {
    // In rf1WaitDCN `result` is left alone, so the disconnect by itself does not make
    // CollectFrames return true.
    if (rec.State == rf1WaitDCN) {
      rec.FaxRecord->LastError = 0;  // the caller's expected disconnect
    } else {
      SendFaxError(rec, kErrCancelRequested);
      rec.State = rfAbort;
      result = true;
    }
  }
  if (retrain) {
    DelayMs(FrameRetryDelayMs);
    // Must follow the parse: sending the command clears Response, and HdlcReceiving is set again
    // for the repeated frame.
    StartHdlcReceive(rec);
    rec.State = rf1CollFrms;
  }
}

// One octet of a frame begun by FFh while frames are expected: DLE DLE is a
// 10h octet, DLE ETX ends the frame, a DLE before anything else is dropped.
void TakeFrameOctet(TReceiveRecord& rec, char c, bool& result) {
  TSessionData& sd = *rec.SessionData;
  // The pair is resolved on its second character: 10h 10h stores one 10h, 10h 41h stores 41h, and
  // 10h 03h ends the frame with neither stored.
  if (sd.FrameDle) {
    sd.FrameDle = false;
    if (c == kEtx) {
      FrameEnded(rec, result);
      return;
    }
    sd.Response.Append(c);  // a further character beyond 128 is not stored
    return;
  }
  if (c == kDle) {
    sd.FrameDle = true;
    return;
  }
  sd.Response.Append(c);
}

}  // namespace

void PutFrameHeader(TReceiveRecord& rec, bool final) {
  DelayMs(FrameDelayMs);
  Put(rec, 0xFF);
  Put(rec, final ? kControlFinal : kControlMore);
}

void PutFrameEnd(TReceiveRecord& rec) {
  Put(rec, static_cast<std::uint8_t>(kDle));
  Put(rec, static_cast<std::uint8_t>(kEtx));
}

void SendSimpleFrame(TReceiveRecord& rec, std::uint8_t fcf, bool final) {
  PutFrameHeader(rec, final);
  Put(rec, fcf);
  PutFrameEnd(rec);
}

void SendCsiFrame(TReceiveRecord& rec) {
  const TStationID& id = rec.FaxRecord->StationID;
  PutFrameHeader(rec, false);
  Put(rec, kFcfCsi);
  // Padding goes out first because the identifier travels last character first: "123" is sent as
  // 17 blanks, then 3, 2, 1.
  for (std::size_t i = id.size(); i < kIdLength; ++i) Put(rec, ' ');
  for (std::size_t i = id.size(); i > 0; --i) Put(rec, static_cast<std::uint8_t>(id[i - 1]));
  PutFrameEnd(rec);
}

std::uint8_t DisRateOctet(int mod_index) {
  // T.30 bits 10 (T.4 reception) and 15 (fine), or-ed with the rate bits 11-14.
  static constexpr std::uint8_t kRateBits[7] = {0x0C, 0x00, 0x08, 0x0C, 0x0C, 0x1C, 0x2C};
  // Index 0 or 7 uses row 0, which holds the same bits as 9600: 42h | 0Ch = 4Eh. Index 6 gives 42h
  // | 2Ch = 6Eh.
  const int row = (mod_index >= 1 && mod_index <= 6) ? mod_index : 0;
  return static_cast<std::uint8_t>(0x42 | kRateBits[row]);
}

void SendDisFrame(TReceiveRecord& rec) {
  PutFrameHeader(rec, true);
  Put(rec, kFcfDis);
  Put(rec, 0x00);
  Put(rec, DisRateOctet(rec.SessionData->ModIndex));
  Put(rec, kDisOctet3);
  Put(rec, 0x00);
  PutFrameEnd(rec);
}

bool MatchPattern(std::uint8_t& pos, char c, const char pattern[2]) {
  if (pos > 1) pos = 0;
  ++pos;
  // `pos` counts the characters matched so far, including this one, and goes back to 0 on a full
  // match so the matcher can be used again at once.
  if (pattern[pos - 1] == c) {
    if (pos == 2) {
      pos = 0;
      return true;
    }
    return false;
  }
  const char first = pattern[0];
  const char upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
  // A mismatching character may itself begin the pattern: in CR CR LF the second CR leaves pos at
  // 1, so the LF still completes the match.
  pos = (c == upper) ? 1 : 0;
  return false;
}

bool CollectFrameChar(TReceiveRecord& rec, char c, bool& result) {
  TSessionData& sd = *rec.SessionData;
  if (sd.InFrame) {
    TakeFrameOctet(rec, c, result);
    return false;
  }
  // Characters already in Response stay in front of the FFh; ParseHdlcFrame drops them. Both
  // matchers restart so that a CR or DLE seen before the frame cannot pair with a character after
  // it.
  if (sd.HdlcReceiving && c == kAddress) {
    // The address octet: the frame's octets follow, transparently.
    sd.InFrame = true;
    sd.FrameDle = false;
    sd.LineMatch = 0;
    sd.FrameMatch = 0;
    sd.Response.Append(c);
    return false;
  }
  sd.Response.Append(c);  // beyond 128 characters it is only matched
  if (MatchPattern(sd.LineMatch, c, kCrLf)) {
    Trim(sd.Response);
    // The CR LF that precedes a result code trims to nothing, so collection goes on with the code
    // itself.
    if (sd.Response.empty()) return false;
    result = true;
    if (HasError(rec)) {
      SendFaxError(rec, kErrBadModemResponse);
      rec.State = rfAbort;
    }
    return true;
  }
  if (MatchPattern(sd.FrameMatch, c, kDleEtx)) {
    // A frame outside frame reception: its octets are taken as they came.
    const std::size_t n = sd.Response.size();
    // When Response was already full, DLE ETX was matched but not stored; cutting two characters
    // unchecked would then remove frame data.
    if (n >= 2 && sd.Response[n - 2] == kDle && sd.Response[n - 1] == kEtx) {
      sd.Response.Truncate(n - 2);
    }
    FrameEnded(rec, result);
  }
  return false;
}

bool CollectFrames(TReceiveRecord& rec) {
  TDispatcher* d = rec.FaxRecord->Dispatcher;
  if (d == nullptr) return false;
  bool result = false;
  char c;
  // Only a finished text line breaks the loop. A frame that sets `result` does not, so input still
  // waiting behind it is read in the same call.
  while (d->CharReady() && d->GetChar(c) == 0) {
    if (CollectFrameChar(rec, c, result)) break;
  }
  return result;
}

std::int32_t ParseHdlcFrame(TReceiveRecord& rec, bool& retrain, bool& final) {
  TFaxRecord& fr = *rec.FaxRecord;
  TSessionData& sd = *rec.SessionData;
  TResponseLine& frame = sd.Response;
  retrain = false;
  std::int32_t code = 0;
  // The scan stops at the last character at the latest, and an empty Response fails the first
  // test, so no index passes the end.
  std::size_t junk = 0;
  while (frame.size() - junk > 1 && frame[junk] != kAddress) ++junk;
  frame.EraseFront(junk);
  if (frame.size() < 3 || frame[0] != kAddress) {
    // Not a frame: nothing is taken from it.
    final = false;
    ResetResponse(rec);
    return 0;
  }
  final = (Octet(frame, 1) & 0x10) != 0;
  sd.LastFcf = Octet(frame, 2);
  // Masking the lowest bit accepts either value of the X bit: 42h and 43h are both TSI. LastFcf
  // keeps the octet as received.
  switch (sd.LastFcf & 0xFE) {
    case kFcfCsi:
    case kFcfTsi: {
      // Identifiers are sent last character first: octets 3..22 reversed;
      // octets the frame does not reach read as blanks.
      char id[kIdLength];
      for (std::size_t i = 0; i < kIdLength; ++i) {
        // The first character comes from octet 22 and the last from octet 3. In a frame of 10
        // octets, positions 10 to 22 become leading blanks.
        const std::size_t pos = 3 + kIdLength - 1 - i;
        id[i] = pos < frame.size() ? frame[pos] : ' ';
      }
      fr.RemoteID.Assign(std::string_view(id, kIdLength));
      fr.FaxProgress = fpGotCalledStationID;
      sd.StatusPending = true;
      break;
    }
    case kFcfFtt:
    case kFcfRtn:
      retrain = true;
      break;
    case kFcfDis: {
      // Octets 0 to 2 are address, control and FCF, so index 4 is FIF octet 2 and index 5 is FIF
      // octet 3.
      DecodeDisDcs(rec, true, Octet(frame, 4), Octet(frame, 5));
      const std::uint16_t flags = sd.PageHeader.PageFlags;
      if ((!sd.RemoteCanFine && (flags & pfFineResolution)) ||
          (!sd.RemoteCanWide && (flags & pfWideLine))) {
        SendFaxError(rec, kErrFaxIncompatible);
        return 0;
      }
      fr.FaxProgress = fpGettingConnectionParams;
      sd.StatusPending = true;
      break;
    }
    case kFcfDcs:
      DecodeDisDcs(rec, false, Octet(frame, 4), Octet(frame, 5));
      // Taken after DecodeDisDcs, which has just set ModIndex from the DCS.
      sd.TrainCode.Assign(LongTrainCode(sd.ModIndex));
      fr.FaxProgress = fpGettingConnectionParams;
      sd.StatusPending = true;
      break;
    case kFcfDcn:
      code = kErrCancelRequested;
      break;
    default:
      break;
  }
  // This also restarts the reply time-out, so a parsed frame gives the other side a full
  // ReplyTicks for what follows.
  ResetResponse(rec);
  return code;
}

void DecodeDisDcs(TReceiveRecord& rec, bool is_dis, std::uint8_t octet2, std::uint8_t octet3) {
  TSessionData& sd = *rec.SessionData;
  for (bool& m : sd.RemoteMods) m = false;
  // 2400 and 4800 are assumed for every remote station, whatever the octets say.
  sd.RemoteMods[1] = sd.RemoteMods[2] = true;
  if (is_dis) {
    sd.RemoteMods[6] = (octet2 & 0x20) != 0;
    sd.RemoteMods[5] = (octet2 & 0x10) != 0;
    if ((octet2 & 0x0C) == 0x04) sd.RemoteMods[4] = true;
    if ((octet2 & 0x0C) == 0x0C) sd.RemoteMods[3] = sd.RemoteMods[4] = true;
    // Takes the highest rate both sides have within DesiredBPS. With every modulation shared and
    // DesiredBPS 9600, indexes 6 and 5 fail on speed and 4 is chosen. Index 1 is the floor and is
    // accepted untested.
    int index = 6;
    while (index > 1 && !(sd.LocalMods[index] && sd.RemoteMods[index] &&
                          ModulationBps(index) <= sd.DesiredBPS)) {
      --index;
    }
    sd.ModIndex = static_cast<std::uint16_t>(index);
  } else {
    // The DCS rate: V.17 bits first, then the V.27 ter / V.29 pair.
    static constexpr std::uint16_t kByRateBits[4] = {1, 4, 2, 3};
    if (octet2 & 0x20) {
      sd.ModIndex = 6;
    } else if (octet2 & 0x10) {
      sd.ModIndex = 5;
    } else {
      // Bits 04h and 08h form the table index: 08h gives 2, hence ModIndex 2 (4800 bps); 04h gives
      // 1, hence ModIndex 4 (9600 bps).
      sd.ModIndex = kByRateBits[(octet2 & 0x0C) >> 2];
    }
  }
  sd.SessionBPS = ModulationBps(sd.ModIndex);
  sd.IsFine = !is_dis && (octet2 & 0x40) != 0;
  // A DIS tells what the remote can do, not what is being sent, so the width comes from our page
  // flags; a DCS sets it for the call.
  sd.IsWide = is_dis ? (sd.PageHeader.PageFlags & pfWideLine) != 0 : (octet3 & 0x03) == 0x01;
  sd.IsECM = false;
  // A DCS leaves both capability flags as the last DIS set them.
  if (is_dis) {
    sd.RemoteCanFine = (octet2 & 0x40) != 0;
    sd.RemoteCanWide = (octet3 & 0x03) == 0x01;
  }
}

}  // namespace fax
