/*
 * Sends AT commands to a fax modem through the record's dispatcher and reads its replies as text
 * lines. Commands funnel through SendAfter, which queues the characters and, on success, clears
 * the response state and restarts the reply time-out. ExecModemCommand and QueryModulations then
 * wait on this thread with WaitForLine, while the other senders return at once and leave the reply
 * to be collected elsewhere. Response, ReplyTimer and the frame flags in SessionData are shared by
 * these paths, so a new command discards a half-collected line or frame.
 */
#include "fax/modem_commands.h"

#include <string>

namespace fax {

namespace {

constexpr std::int32_t kCommandBaud = 19200;
constexpr char kCR = '\r';

TDispatcher* Port(const TReceiveRecord& rec) { return rec.FaxRecord->Dispatcher; }

// The upper-case form of a character of the ANSI code page (Windows-1252):
// a-z, the accented letters E0h-FEh but the division sign F7h, and the four
// whose capital lies elsewhere in the page (9Ah, 9Ch, 9Eh, FFh). The sharp s
// (DFh) and the micro sign (B5h) have no capital there and stay.
char UpperAnsi(char ch) {
  // Through plain char, codes from 80h up could be negative and miss the range tests below.
  const auto c = static_cast<unsigned char>(ch);
  struct Pair {
    unsigned char lower, upper;
  };
  static constexpr Pair kElsewhere[] = {{0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F}};
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
    // Lower and upper case lie 20h apart in both ranges: E9h becomes C9h.
    return static_cast<char>(c - 0x20);
  }
  for (const Pair& p : kElsewhere) {
    if (c == p.lower) return static_cast<char>(p.upper);
  }
  return ch;
}

bool Contains(const TReceiveRecord& rec, std::string_view token) {
  return rec.SessionData->Response.Contains(token);
}

// Queues `text` + CR after `delay_ms`; a queued command clears the response
// line and starts a fresh reply time-out. Any command ends frame reception.
std::int32_t SendAfter(TReceiveRecord& rec, int delay_ms, std::string_view text) {
  // On failure the response line, the frame flags and the running time-out stay as they were;
  // characters queued before the failure are not taken back.
  DelayMs(delay_ms);
  std::string line(text);
  line.push_back(kCR);
  const std::int32_t code = PutModemChars(rec, line);
  if (code == 0) {
    rec.SessionData->HdlcReceiving = false;
    ResetResponse(rec);
  }
  return code;
}

// Waits for one complete line into `line` while serving the calling
// thread's messages; false when `timer` expired first (also when a line
// came in the same pass).
bool WaitForLine(TReceiveRecord& rec, TResponseLine& line, const TEventTimer& timer) {
  // The body runs at least once, so waiting input is read even if `timer` has already run out.
  // Messages are pumped on each pass, so their handlers can run in the middle of a command
  // exchange.
  bool complete = false;
  do {
    complete = ReadResponseLine(rec, line);
    platform::PumpOneMessage();
    YieldTimeSlice();
  } while (!complete && !TimerExpired(timer));
  return !TimerExpired(timer);
}

}  // namespace

std::int32_t InitSessionData(std::unique_ptr<TSessionData>& data) {
  // Both allocations finish before `data` is replaced; if one throws, the caller's old session
  // data is untouched.
  auto d = std::make_unique<TSessionData>();
  d->PageBuffer = std::make_unique<std::uint8_t[]>(kPageBufferSize);
  data = std::move(d);
  return 0;
}

std::int32_t DoneSessionData(std::unique_ptr<TSessionData>& data) {
  data.reset();  // closes a still open fax file and frees the page buffer
  return 0;
}

void SetFaxDispatcher(TReceiveRecord& rec, TDispatcher* dispatcher) {
  rec.FaxRecord->Dispatcher = dispatcher;
}

void SetModemInit(TReceiveRecord& rec, std::string_view s) {
  TModemString& init = rec.SessionData->ModemInit;
  init.Assign(s);
  // Upper-casing comes before the prefix test, so "at&f" is recognised as already prefixed, while
  // "s7=60" becomes "ATS7=60". An empty string stays empty.
  for (std::size_t i = 0; i < init.size(); ++i) init[i] = UpperAnsi(init[i]);
  if (init.empty() || init.view().substr(0, 2) == "AT") return;
  init.Assign("AT" + init.str());
}

void SetFaxBaudRates(TReceiveRecord& rec, std::int32_t init_baud, std::int32_t normal_baud,
                     bool switch_now) {
  TSessionData& sd = *rec.SessionData;
  TDispatcher* d = Port(rec);
  sd.InitBaud = init_baud;
  // A normal rate of 0 means the port's present rate, which has to be read before the switch below
  // changes it. Without a port the 0 is stored as it is.
  if (normal_baud != 0 || d == nullptr) {
    sd.NormalBaud = normal_baud;
  } else {
    std::int32_t baud = 0;
    platform::TParity parity;
    std::uint8_t data_bits, stop_bits;
    d->GetLine(baud, parity, data_bits, stop_bits);
    sd.NormalBaud = baud;
  }
  if (switch_now && d != nullptr) SwitchBaudRate(rec, false);
}

void SwitchBaudRate(TReceiveRecord& rec, bool to_normal) {
  TSessionData& sd = *rec.SessionData;
  TDispatcher* d = Port(rec);
  if (d == nullptr) return;
  d->ChangeBaud(kCommandBaud);
  // With no initialisation rate set, the port stays at kCommandBaud and AtInitBaud is not touched.
  if (sd.InitBaud == 0) return;
  if (to_normal && sd.AtInitBaud) {
    DelayTicks(BaudDelayTicks);
    d->ChangeBaud(sd.NormalBaud);
    sd.AtInitBaud = false;
  } else if (!to_normal && !sd.AtInitBaud) {
    DelayTicks(BaudDelayTicks);
    d->ChangeBaud(sd.InitBaud);
    sd.AtInitBaud = true;
  }
}

void ResetModem(TReceiveRecord& rec) {
  TDispatcher* d = Port(rec);
  if (d == nullptr) return;
  d->FlushInBuffer();
  d->FlushOutBuffer();
  d->SetModem(false, false);
  // The modem gets DtrDropMs with both lines down and the same again after they rise, so a reset
  // blocks the calling thread for about one second.
  DelayMs(DtrDropMs);
  d->SetModem(true, true);
  DelayMs(DtrDropMs);
}

void DrainInput(TReceiveRecord& rec) {
  TDispatcher* d = Port(rec);
  if (d == nullptr) return;
  char c;
  while (d->CharReady()) d->GetChar(c);
}

bool ReadResponseLine(TReceiveRecord& rec, TResponseLine& line) {
  TDispatcher* d = Port(rec);
  if (d == nullptr) return false;
  char c;
  // A partial line stays in `line` between calls, so the caller must clear it before a new one.
  // For CR LF "OK" CR LF, the first CR is skipped because the line is empty, LF is dropped, and
  // the CR after "OK" returns true; the last LF waits in the input and is dropped by the next
  // call.
  while (d->CharReady() && d->GetChar(c) == 0) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 13) {
      if (!line.empty()) return true;
    } else if (u >= 32) {
      if (line.full()) line.EraseFront(1);  // keep the last 128 characters
      line.Append(c);
    }
  }
  return false;
}

bool HasOK(const TReceiveRecord& rec) { return Contains(rec, "OK"); }
bool HasConnect(const TReceiveRecord& rec) { return Contains(rec, "CONNECT"); }
// Matching only the tail also accepts a line whose first characters were lost.
bool HasNoCarrier(const TReceiveRecord& rec) { return Contains(rec, "RRIER"); }
bool HasError(const TReceiveRecord& rec) { return Contains(rec, "ERROR"); }

void ResetResponse(TReceiveRecord& rec) {
  TSessionData& sd = *rec.SessionData;
  sd.Response.Clear();
  // The matchers and frame flags must go with the text, or the next input would be read as the
  // continuation of an old frame. HdlcReceiving is left alone, so frames are still expected
  // afterwards.
  sd.LineMatch = 0;
  sd.FrameMatch = 0;
  sd.InFrame = false;
  sd.FrameDle = false;
  if (TDispatcher* d = Port(rec)) {
    d->SetTimerTrigger(rec.FaxRecord->TimeoutTrigger, sd.ReplyTicks, true);
  }
  NewTimer(sd.ReplyTimer, sd.ReplyTicks);
}

std::int32_t PutModemChars(TReceiveRecord& rec, std::string_view s) {
  TDispatcher* d = Port(rec);
  if (d == nullptr) return platform::kErrPortNotOpen;
  for (char c : s) {
    DelayMs(CharDelayMs);
    const int code = d->PutChar(c);
    if (code != 0) return code;
  }
  return 0;
}

std::int32_t SendModemCommand(TReceiveRecord& rec, std::string_view text) {
  return SendAfter(rec, CmdDelayMs, text);
}

std::int32_t SendModulationCommand(TReceiveRecord& rec, std::string_view text) {
  return SendAfter(rec, FastCmdDelayMs, text);
}

std::int32_t StartHdlcReceive(TReceiveRecord& rec) {
  const std::int32_t code = SendAfter(rec, FastCmdDelayMs, "AT+FRH=3");
  // Set only after SendAfter, which clears the flag for every command it queues.
  if (code == 0) rec.SessionData->HdlcReceiving = true;
  return code;
}

std::int32_t StartHdlcTransmit(TReceiveRecord& rec) {
  return SendAfter(rec, FastCmdDelayMs, "AT+FTH=3");
}

bool ExecModemCommand(TReceiveRecord& rec, std::string_view text) {
  TSessionData& sd = *rec.SessionData;
  TDispatcher* d = Port(rec);
  // A missing port also ends here, since PutModemChars reports it as an error; `d` is therefore
  // not null below.
  if (SendModemCommand(rec, text) != 0) return false;
  ResetResponse(rec);  // ReplyTimer runs ReplyTicks for the whole exchange
  const bool was_busy = d->SetEventBusy(true);
  bool result = false;
  for (;;) {
    sd.Response.Clear();
    if (!WaitForLine(rec, sd.Response, sd.ReplyTimer)) break;
    platform::PumpOneMessage();
    YieldTimeSlice();
    if (sd.Response == text) continue;  // the modem's echo of the command
    if (HasError(rec)) break;
    if (HasOK(rec)) {
      result = true;
      break;
    }
    // An information line: the answer is complete with the next line,
    // whatever it says; Response keeps the information line.
    TResponseLine next;
    // For an information line "X" followed by "OK", Response keeps "X" and `next` takes the "OK".
    // The result is false only if the timer runs out.
    result = WaitForLine(rec, next, sd.ReplyTimer);
    break;
  }
  DrainInput(rec);
  // The earlier state is restored rather than cleared, so a caller that had already set busy keeps
  // it.
  d->SetEventBusy(was_busy);
  return result;
}

void QueryModulations(TReceiveRecord& rec) {
  TSessionData& sd = *rec.SessionData;
  if (!ExecModemCommand(rec, "AT+FCLASS=1")) return;
  TDispatcher* d = Port(rec);
  for (bool& m : sd.LocalMods) m = false;
  // Indexes 1 and 2 are taken as present without asking; only 3 to 6 depend on the modem's list.
  sd.LocalMods[1] = sd.LocalMods[2] = true;
  sd.ModIndex = 1;
  SendModemCommand(rec, "AT+FRM=?");
  NewTimer(sd.ReplyTimer, sd.ReplyTicks);
  const bool was_busy = d->SetEventBusy(true);
  bool ended = false;
  do {
    sd.Response.Clear();
    WaitForLine(rec, sd.Response, sd.ReplyTimer);
    // A comma marks the list line. "24,48,72,96" sets entries 3 and 4 and gives ModIndex 4; a list
    // with none of the four higher codes gives 2, and no list at all leaves 1.
    if (sd.Response.Contains(",")) {
      for (int i = 3; i <= 6; ++i) sd.LocalMods[i] = sd.Response.Contains(LongTrainCode(i));
      sd.ModIndex = 2;
      for (int i = 6; i >= 3; --i) {
        if (sd.LocalMods[i]) {
          sd.ModIndex = static_cast<std::uint16_t>(i);
          break;
        }
      }
    }
    if (TimerExpired(sd.ReplyTimer)) break;
    // Once something has arrived, later lines get only ListWaitTicks, about two seconds, instead
    // of the full reply time.
    NewTimer(sd.ReplyTimer, ListWaitTicks);
    ended = sd.Response.Contains("OK") || sd.Response.Contains("ERROR");
    platform::PumpOneMessage();
    YieldTimeSlice();
  } while (!ended && !TimerExpired(sd.ReplyTimer));
  d->SetEventBusy(was_busy);
}

void LowerModIndexToDesired(TReceiveRecord& rec) {
  // With DesiredBPS 9600, index 6 (14400) steps down through 5 (12000) to 4. Index 1 is the floor
  // even if it is faster than desired, and index 0 is never looked up.
  TSessionData& sd = *rec.SessionData;
  while (sd.ModIndex > 1 && ModulationBps(sd.ModIndex) > sd.DesiredBPS) --sd.ModIndex;
}

void GetFaxPageInfo(const TReceiveRecord& rec, std::uint16_t& total_pages,
                    std::uint16_t& current_page, std::int32_t& bytes_transferred,
                    std::int32_t& page_length) {
  // Total pages and page length are always reported as 0. The page number and byte count are
  // separate atomic reads, so they may straddle a page change.
  total_pages = 0;
  current_page = static_cast<std::uint16_t>(rec.FaxRecord->CurrentPage);
  bytes_transferred = rec.FaxRecord->PageBytes;
  page_length = 0;
}

void CopyRemoteID(const TReceiveRecord& rec, TStationID& id) {
  // Get copies under the lock, so the blanks are written to the caller's copy and RemoteID keeps
  // its raw octets. Octets from 80h up pass unchanged.
  id = rec.FaxRecord->RemoteID.Get();
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7F) id[i] = ' ';
  }
}

}  // namespace fax
