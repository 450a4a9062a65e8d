/*
 * Starts and ends a fax session on a dispatcher, tells the handler window about it and makes up
 * names for fax files. InitFaxRecord has to come first, because the other functions use
 * rec.FaxRecord unchecked. StartFaxSession allocates the triggers, lets the prep procedure run and
 * hands control to the state machine; when any of this fails, it goes through EndFaxSession, which
 * releases what was allocated and posts the finish message. LastError carries the outcome between
 * these steps and into that message.
 */
#include "fax/fax_session.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/fx_strings.h"

namespace fax {

namespace {

constexpr std::chrono::milliseconds kSendTimeout{kSendTimeoutMs};
constexpr int kLastCounter = 9999;

std::intptr_t RecordParam(TReceiveRecord& rec) {
  return reinterpret_cast<std::intptr_t>(&rec);
}

platform::SendResult Send(TReceiveRecord& rec, std::uint32_t msg, std::uintptr_t wparam,
                          std::intptr_t lparam, platform::SendKind kind) {
  const THandlerWindow window = rec.FaxRecord->HandlerWindow;
  // A record without a window is allowed: nothing is sent, and the caller gets a
  // default-constructed result.
  if (window == 0) return {};
  return platform::SendMessageTimeout(window, msg, wparam, lparam, kind, kSendTimeout);
}

// Removes a trigger whose handle was allocated (> 0); the field keeps it.
void RemoveIfAllocated(TDispatcher* d, std::int32_t handle) {
  if (d != nullptr && handle > 0) d->RemoveTrigger(handle);
}

// lstat does not follow links, so a dangling link counts as taken, just as exclusive creation
// would refuse it. A path that cannot be examined counts as free; creating the file then reports
// the reason.
bool NameExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The first candidate folder + prefix + nnnn + "." + ext that names no file
// and that the owner does not call taken.
TPassString FirstFreeName(const TReceiveRecord& rec, std::string_view prefix) {
  const TFaxRecord& fr = *rec.FaxRecord;
  std::string folder;
  if (!fr.DestinationDir.empty()) folder = AddBackslash(fr.DestinationDir.view()).str();
  char counter[12];
  for (int n = 1; n <= kLastCounter; ++n) {
    std::snprintf(counter, sizeof counter, "%04d", n);
    std::string candidate = folder;
    candidate.append(prefix).append(counter).append(".").append(fr.FaxFileExt.view());
    TPassString name(candidate);
    // The test uses the TPassString that is returned, not the longer-lived std::string. With
    // folder "in", prefix "1219" and extension "APF" the candidates are in/12190001.APF,
    // in/12190002.APF and so on. The name is not reserved: CreateApfFile creates it exclusively
    // and moves on if it has been taken since.
    if (!NameExists(name.str()) && !(fr.NameTaken && fr.NameTaken(name.str()))) return name;
  }
  return TPassString("NONAME.APF");
}

}  // namespace

std::int32_t InitFaxRecord(TReceiveRecord& rec, std::string_view station_id,
                           TDispatcher* dispatcher, THandlerWindow window) {
  auto fr = std::make_unique<TFaxRecord>();
  fr->HandlerWindow = window;
  fr->Dispatcher = dispatcher;
  fr->StationID.Assign(station_id);
  fr->StatusInterval = 1;
  fr->FaxOptions = 0;
  fr->FaxFileExt.Assign("APF");
  // Replaces and frees any earlier record, so pointers into that one end here.
  rec.FaxRecord = std::move(fr);
  return 0;
}

// Frees the record only. StopFaxSession reads the trigger handles and the dispatcher from it, so a
// running session must be stopped before.
std::int32_t DestroyFaxRecord(TReceiveRecord& rec) {
  rec.FaxRecord.reset();
  return 0;
}

void StartFaxSession(TReceiveRecord& rec, TPrepProc prep, TTriggerHandlerProc machine) {
  TFaxRecord& fr = *rec.FaxRecord;
  // Cleared before anything can fail, so that StopFaxSession does not deregister a handler this
  // session never registered.
  fr.HandlerRegistered = false;
  fr.StateMachine = machine;
  TDispatcher* d = fr.Dispatcher;
  if (d == nullptr) {
    // No open port: nothing can be allocated on it.
    SendFaxError(rec, platform::kErrPortNotOpen);
    EndFaxSession(rec);
    return;
  }
  d->SetLengthTrigger(1);
  fr.TimeoutTrigger = d->AddTimerTrigger();
  fr.StatusTrigger = d->AddTimerTrigger();
  fr.OutBuffFreeTrigger = d->AddStatusTrigger(platform::stOutBuffFree);
  fr.OutBuffUsedTrigger = d->AddStatusTrigger(platform::stOutBuffUsed);
  fr.ModemStatusTrigger = d->AddStatusTrigger(platform::stModemStatus);
  // One missing trigger fails the whole start. EndFaxSession then removes those that were
  // allocated, as their handles are above 0.
  if (fr.TimeoutTrigger < 0 || fr.StatusTrigger < 0 || fr.OutBuffFreeTrigger < 0 ||
      fr.OutBuffUsedTrigger < 0 || fr.ModemStatusTrigger < 0) {
    SendFaxError(rec, kErrNoMoreTriggers);
    EndFaxSession(rec);
    return;
  }
  // The dispatcher is given the address of rec itself, so rec must stay where it is while the
  // session runs.
  d->SetDataPointer(&rec, 2);
  if (prep != nullptr) prep(rec);
  // The prep procedure reports failure through LastError. It is not cleared here, so without a
  // prep procedure an old nonzero code also keeps the session from starting.
  if (fr.LastError == 0) {
    d->RegisterProcTriggerHandler(machine);
    // Set before the first run, so that a machine which ends the session in its very first step
    // still gets its handler removed.
    fr.HandlerRegistered = true;
    const auto lparam = static_cast<std::uint32_t>(d->Handle()) << 16;
    // The first run must not overlap a delivery that input may already cause.
    d->CallExclusive([&] { machine(0, 0, lparam); });
    // Multiplying before dividing keeps the fraction: an interval of 1 gives 18 ticks, and 10
    // gives 182 where 10 * 18 would be 180.
    const auto ticks = static_cast<std::int32_t>(fr.StatusInterval * 1675 / 92);
    d->SetTimerTrigger(fr.StatusTrigger, ticks, true);
  } else {
    SendFaxStatus(rec, false, true);
    EndFaxSession(rec);
  }
}

void StopFaxSession(TReceiveRecord& rec) {
  TFaxRecord& fr = *rec.FaxRecord;
  TDispatcher* d = fr.Dispatcher;
  RemoveIfAllocated(d, fr.TimeoutTrigger);
  RemoveIfAllocated(d, fr.StatusTrigger);
  RemoveIfAllocated(d, fr.OutBuffFreeTrigger);
  RemoveIfAllocated(d, fr.OutBuffUsedTrigger);
  RemoveIfAllocated(d, fr.ModemStatusTrigger);
  // The flag makes a second stop skip the deregistration.
  if (fr.HandlerRegistered) {
    if (d != nullptr) d->DeregisterProcTriggerHandler(fr.StateMachine);
    fr.HandlerRegistered = false;
  }
  fr.InSession = false;
}

void EndFaxSession(TReceiveRecord& rec) {
  StopFaxSession(rec);
  const TFaxRecord& fr = *rec.FaxRecord;
  if (fr.HandlerWindow != 0) {
    // Posted after the triggers and the handler are gone. The code travels as its low 16 bits, so
    // -80 arrives as 65456 and has to be read back as a signed 16-bit value. The message holds the
    // address of rec, which must therefore still exist when it is handled.
    platform::PostMessage(fr.HandlerWindow, kMsgFaxFinish,
                          static_cast<std::uint16_t>(fr.LastError), RecordParam(rec));
  }
}

void SendFaxStatus(TReceiveRecord& rec, bool first, bool last) {
  // `first` wins when both flags are set; a status in between sends 0.
  const std::uintptr_t wparam = first ? 1 : (last ? 2 : 0);
  Send(rec, kMsgFaxStatus, wparam, RecordParam(rec), platform::SendKind::kNotification);
}

void SendFaxLog(TReceiveRecord& rec, TFaxLogCode code) {
  // The message carries the name of the file it is about, as it is now.
  if (rec.FaxRecord->HandlerWindow != 0) rec.FaxRecord->LogNames.Push(rec.FaxRecord->FaxFileName);
  Send(rec, kMsgFaxLog, code, RecordParam(rec), platform::SendKind::kNotification);
}

// True says only that the window answered. The name itself is expected in FaxFileName and may
// still be empty, which CreateApfFile checks.
bool SendFaxName(TReceiveRecord& rec) {
  return Send(rec, kMsgFaxName, 0, RecordParam(rec), platform::SendKind::kQuery).answered;
}

bool SendFaxAccept(TReceiveRecord& rec) {
  const platform::SendResult r =
      Send(rec, kMsgFaxAccept, 0, RecordParam(rec), platform::SendKind::kQuery);
  // A call nobody refused in time is taken: refusing it would lose the fax.
  return !r.answered || r.result != 0;
}

void SendFaxError(TReceiveRecord& rec, std::int32_t code) {
  // Stored before sending, so the code is in the record while the window handles the message, and
  // also when there is no window. Unlike the other messages, this one carries 0 in place of the
  // record's address.
  rec.FaxRecord->LastError = code;
  Send(rec, kMsgFaxError, static_cast<std::uint16_t>(code), 0,
       platform::SendKind::kNotification);
}

void SetFaxFileName(TReceiveRecord& rec, std::string_view name) {
  rec.FaxRecord->FaxFileName.Assign(name);
}

char* FaxStatusText(char buffer[80], std::int16_t code) {
  buffer[0] = '\0';
  if (code >= 1 && code <= 43) {
    const std::string text = platform::FaxStrings().Text(code);
    // At most 79 bytes are copied, leaving room for the terminator; a longer text is cut. A code
    // outside 1 to 43 gives an empty string.
    const std::size_t n = std::min<std::size_t>(text.size(), 79);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return buffer;
}

TPassString AddBackslash(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  // The separator added is "/": "C:\in" becomes "C:/in/". An empty string, "C:" and a name already
  // ending in a separator get nothing appended.
  if (out.empty() || out.back() == ':' || out.back() == '/') return TPassString(out);
  out.push_back('/');
  return TPassString(out);
}

TPassString FaxFileNameByCount(const TReceiveRecord& rec) { return FirstFreeName(rec, "FAX"); }

TPassString FaxFileNameByDate(const TReceiveRecord& rec) {
  return FaxFileNameByDateAt(rec, std::time(nullptr));
}

TPassString FaxFileNameByDateAt(const TReceiveRecord& rec, std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char prefix[16];
  // Month and day in local time, so 19 December gives "1219". The year is not part of the name;
  // files left from the same day of another year just push the counter on.
  std::snprintf(prefix, sizeof prefix, "%02d%02d", (tm.tm_mon + 1) % 100, tm.tm_mday % 100);
  return FirstFreeName(rec, prefix);
}

TPassString FallbackFaxFileName(const TReceiveRecord& rec) {
  switch (rec.FaxRecord->FallbackNaming) {
    case fnmByCount:
      return FaxFileNameByCount(rec);
    case fnmByDate:
      return FaxFileNameByDate(rec);
    default:
      // Has no folder and is not tested for being free; when it exists, CreateApfFile goes on to
      // noname0001.apf.
      return TPassString("noname.apf");
  }
}

}  // namespace fax
