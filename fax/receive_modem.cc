/*
 * Creates and frees the receive record, brings the modem into Class 1 and hangs it up.
 * InitReceiveModem and PrepareReceiveSession share the same two helpers, linked by ModemReady:
 * once set, the next session skips the init strings, and the state machine clears it when a
 * session ends.
 */
#include "fax/receive_modem.h"

#include <new>

#include "fax/fax_session.h"
#include "fax/modem_commands.h"

namespace fax {

namespace {

constexpr std::int32_t kCommandBaud = 19200;

// ModemInit (when set) and BaseInit; true when both were taken.
bool SendInitStrings(TReceiveRecord& rec) {
  TSessionData& sd = *rec.SessionData;
  if (!sd.ModemInit.empty() && !ExecModemCommand(rec, sd.ModemInit.view())) return false;
  return ExecModemCommand(rec, sd.BaseInit.view());
}

// Class 1 at the normal rate, the modulations the modem receives, capped at
// DesiredBPS; false when "AT+FCLASS=1" was refused.
bool EnterClass1(TReceiveRecord& rec) {
  if (!ExecModemCommand(rec, "AT+FCLASS=1")) return false;
  SwitchBaudRate(rec, true);
  QueryModulations(rec);
  LowerModIndexToDesired(rec);
  return true;
}

}  // namespace

std::int32_t InitReceiveRecord(std::unique_ptr<TReceiveRecord>& rec,
                               std::string_view station_id, TDispatcher* dispatcher,
                               THandlerWindow window) {
  try {
    // Built in a local pointer so that rec is replaced only by a complete record.
    auto r = std::make_unique<TReceiveRecord>();
    InitSessionData(r->SessionData);
    InitFaxRecord(*r, station_id, dispatcher, window);
    r->FaxRecord->CurrentPage = 1;
    r->SessionData->PageBufCount = 0;
    // 255 means no DLE is pending; the training check compares LastChar with 0x10.
    r->LastChar = 255;
    r->FaxRecord->Sending = false;
    r->State = rfInit;
    r->StartState = rfInit;
    rec = std::move(r);
    return 0;
  } catch (const std::bad_alloc&) {
    rec.reset();
    return kErrOutOfMemory;
  }
}

std::int32_t DestroyReceiveRecord(std::unique_ptr<TReceiveRecord>& rec) {
  if (rec) {
    DestroyFaxRecord(*rec);
    DoneSessionData(rec->SessionData);
    rec.reset();
  }
  return 0;
}

bool InitReceiveModem(TReceiveRecord& rec) {
  TDispatcher* d = rec.FaxRecord->Dispatcher;
  if (d == nullptr) {
    SendFaxError(rec, kErrModemInit);
    return false;
  }
  d->ChangeBaud(kCommandBaud);
  ResetModem(rec);
  // The previous busy state is kept and put back at the end, so a caller that had already set it
  // is not undone.
  const bool was_busy = d->SetEventBusy(true);
  bool result = SendInitStrings(rec);
  if (result) {
    // Set before Class 1 is entered: if "AT+FCLASS=1" is refused, the next session still skips the
    // init strings.
    rec.SessionData->ModemReady = true;
    result = EnterClass1(rec);
  }
  if (!result) SendFaxError(rec, kErrModemInit);
  DrainInput(rec);
  d->SetEventBusy(was_busy);
  return result;
}

std::int32_t PrepareReceiveSession(TReceiveRecord& rec) {
  TFaxRecord& fr = *rec.FaxRecord;
  TSessionData& sd = *rec.SessionData;
  rec.State = rec.StartState;
  fr.LastError = 0;
  fr.FaxProgress = 0;
  TDispatcher* d = fr.Dispatcher;
  if (d == nullptr) {
    SendFaxError(rec, kErrModemInit);
    return 0;
  }
  const bool was_busy = d->SetEventBusy(true);
  bool ok = true;
  if (!sd.ModemReady) {
    ok = SendInitStrings(rec);
    if (ok) sd.ModemReady = true;
  }
  if (ok) ok = EnterClass1(rec);
  if (ok) {
    // Cancel requests are dropped while InSession is clear.
    fr.InSession = true;
  } else {
    SendFaxError(rec, kErrModemInit);
  }
  DrainInput(rec);
  d->SetEventBusy(was_busy);
  return 0;
}

void HangUpModem(TReceiveRecord& rec) {
  ResetModem(rec);
  DelayMs(HangupPauseMs);
  // The escape needs silence on both sides to be recognised, hence the pauses, and goes out
  // through PutString because SendModemCommand would append a CR.
  if (TDispatcher* d = rec.FaxRecord->Dispatcher) d->PutString("+++");
  DelayMs(HangupPauseMs);
  SendModemCommand(rec, "ATH");
  DelayMs(HangupPauseMs);
  // Discards late replies, since an "OK" left over from "ATH" could pass for the answer to the
  // next command.
  if (TDispatcher* d = rec.FaxRecord->Dispatcher) d->FlushInBuffer();
}

}  // namespace fax
