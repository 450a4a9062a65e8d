// Fax session base: the fax record, starting and stopping a session on a
// dispatcher, the engine's notifications to the component's handler window,
// status texts and the names of received fax files.
//
// Notifications (status, log, error) are sent with a 1000 ms time-out and are
// never lost: one that is not answered in time is still delivered, late and
// in order. The two queries (file name, accept) are withdrawn on time-out and
// the engine uses its fallback.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "fax/fax_types.h"

namespace fax {

// The session's preparation procedure (PrepareReceiveSession).
using TPrepProc = std::int32_t (*)(TReceiveRecord& rec);

// Creates rec.FaxRecord with the defaults: StatusInterval 1, FaxOptions 0,
// FaxFileExt "APF", the station identifier cut to 20 characters. Returns 0;
// an allocation failure throws std::bad_alloc.
std::int32_t InitFaxRecord(TReceiveRecord& rec, std::string_view station_id,
                           TDispatcher* dispatcher, THandlerWindow window);
// Frees rec.FaxRecord when there is one. Returns 0.
std::int32_t DestroyFaxRecord(TReceiveRecord& rec);

// Starts a session on rec.FaxRecord->Dispatcher: allocates the five triggers
// (on failure: error -5001, the allocated ones removed, finish message), sets
// rec as data pointer 2, runs `prep` (may be null); when LastError is then 0,
// registers `machine`, runs it once (msg 0, wParam 0, lParam handle << 16) on
// this thread and arms the status timer; otherwise a status with Last and the
// finish message.
void StartFaxSession(TReceiveRecord& rec, TPrepProc prep, TTriggerHandlerProc machine);
// Removes the session's triggers (handles kept), deregisters the state
// machine, clears InSession.
void StopFaxSession(TReceiveRecord& rec);
// StopFaxSession, then posts the finish message (wParam low 16 bits of LastError).
void EndFaxSession(TReceiveRecord& rec);

// Status message: wParam 1 for First, 2 for Last, 0 otherwise (never both).
void SendFaxStatus(TReceiveRecord& rec, bool first, bool last);
// Log message; the name of the file it is about (FaxFileName now) goes with
// it in FaxRecord->LogNames, for the component to take when it handles it.
void SendFaxLog(TReceiveRecord& rec, TFaxLogCode code);
// File-name query; true when the component answered (FaxFileName then holds
// its choice), false when it was withdrawn unanswered.
bool SendFaxName(TReceiveRecord& rec);
// Accept query: true when the component accepts; an unanswered query accepts.
bool SendFaxAccept(TReceiveRecord& rec);
// Stores `code` in LastError, then sends the error message.
void SendFaxError(TReceiveRecord& rec, std::int32_t code);

// FaxFileName := name (cut to 255).
void SetFaxFileName(TReceiveRecord& rec, std::string_view name);

// Copies the status text of a progress code into `buffer` (80 bytes, at most
// 79 characters, zero-terminated; empty for codes without text) and returns it.
char* FaxStatusText(char buffer[80], std::int16_t code);

// Returns `s` followed by the folder separator "/" unless it is empty or ends
// in ":", "/" or "\"; every "\" is read as a separator and written as "/".
TPassString AddBackslash(std::string_view s);

// The first name FAXnnnn.<FaxFileExt> (nnnn from 0001) in DestinationDir that
// names no existing file and that rec.FaxRecord->NameTaken (when set) does
// not call taken; "NONAME.APF" when all 9999 are taken.
TPassString FaxFileNameByCount(const TReceiveRecord& rec);
// As FaxFileNameByCount with today's MMDD (local date) in place of "FAX".
TPassString FaxFileNameByDate(const TReceiveRecord& rec);
// FaxFileNameByDate for the local date of `when`.
TPassString FaxFileNameByDateAt(const TReceiveRecord& rec, std::time_t when);
// The name the engine uses when the name query is not answered: by
// rec.FaxRecord->FallbackNaming, "noname.apf" for fnmNone.
TPassString FallbackFaxFileName(const TReceiveRecord& rec);

}  // namespace fax
