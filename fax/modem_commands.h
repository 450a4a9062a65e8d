// Modem command layer: the session data record, response lines and their
// tests, AT commands with their pauses and reply time-out, the synchronous
// command exchange of the modem preparation (which keeps the GUI thread's
// messages flowing while trigger delivery is suspended), modem reset, baud
// switching and the Class 1 capability query.
//
// The asynchronous senders run on the thread of the state machine; the
// synchronous ExecModemCommand and QueryModulations on the GUI thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "fax/fax_types.h"

namespace fax {

// Creates `data` with the defaults and a 4096-byte page buffer. Returns 0;
// an allocation failure throws std::bad_alloc.
std::int32_t InitSessionData(std::unique_ptr<TSessionData>& data);
// Frees the page buffer and the record (closing a still open fax file).
// Returns 0; nothing when `data` is empty.
std::int32_t DoneSessionData(std::unique_ptr<TSessionData>& data);

// FaxRecord->Dispatcher := dispatcher.
void SetFaxDispatcher(TReceiveRecord& rec, TDispatcher* dispatcher);
// ModemInit := s cut to 40, upper-cased in the ANSI code page (Windows-1252),
// "AT" put in front when missing (cut to 40 again); empty s clears it.
void SetModemInit(TReceiveRecord& rec, std::string_view s);
// InitBaud := init_baud; NormalBaud := normal_baud, or the port's current
// rate when normal_baud is 0 and a dispatcher is set; SwitchBaudRate(false)
// when switch_now and a dispatcher is set.
void SetFaxBaudRates(TReceiveRecord& rec, std::int32_t init_baud,
                     std::int32_t normal_baud, bool switch_now);
// ChangeBaud(19200); then, with InitBaud set, after 9 ticks NormalBaud
// (to_normal, when at the init rate) or InitBaud (!to_normal, when not).
void SwitchBaudRate(TReceiveRecord& rec, bool to_normal);
// Drops unread input and queued output; DTR and RTS low 500 ms, high 500 ms.
void ResetModem(TReceiveRecord& rec);
// Reads and drops every character waiting.
void DrainInput(TReceiveRecord& rec);

// Appends waiting printable characters to `line` (keeping its last 128) and
// returns true at a CR that ends a non-empty line; LF and other control
// characters are ignored. Returns false when input ran out first; `line`
// keeps what was read.
bool ReadResponseLine(TReceiveRecord& rec, TResponseLine& line);

// Tests of Response ("OK", "CONNECT", "RRIER", "ERROR" anywhere, case-sensitive).
bool HasOK(const TReceiveRecord& rec);
bool HasConnect(const TReceiveRecord& rec);
bool HasNoCarrier(const TReceiveRecord& rec);
bool HasError(const TReceiveRecord& rec);

// Clears Response and the frame matchers; arms TimeoutTrigger and ReplyTimer
// for ReplyTicks.
void ResetResponse(TReceiveRecord& rec);

// Queues the characters of s one by one; returns 0, or the first non-zero
// PutChar code (the rest is not queued).
std::int32_t PutModemChars(TReceiveRecord& rec, std::string_view s);
// After 100 ms queues text + CR; on success ResetResponse. Returns the code.
std::int32_t SendModemCommand(TReceiveRecord& rec, std::string_view text);
// As SendModemCommand after 40 ms ("AT+FRM=" + code).
std::int32_t SendModulationCommand(TReceiveRecord& rec, std::string_view text);
// "AT+FRH=3" after 40 ms: HDLC frames are expected until the next command.
std::int32_t StartHdlcReceive(TReceiveRecord& rec);
// "AT+FTH=3" after 40 ms.
std::int32_t StartHdlcTransmit(TReceiveRecord& rec);

// Sends `text` and waits (at most ReplyTicks) for the answer while pumping
// the calling thread's messages, trigger delivery suspended: true on "OK" or
// on an information line followed by any line (Response keeps the
// information line); false on a send failure, "ERROR" or silence. The echo
// of the command is skipped. Waiting input is drained in every case.
bool ExecModemCommand(TReceiveRecord& rec, std::string_view text);
// "AT+FCLASS=1", then "AT+FRM=?": LocalMods and ModIndex from the listed
// modulations (ModIndex 1 when no list comes). Never fails; unchanged when
// "AT+FCLASS=1" is refused.
void QueryModulations(TReceiveRecord& rec);
// While the bits per second of ModIndex exceed DesiredBPS and ModIndex > 1,
// lowers ModIndex by one.
void LowerModIndexToDesired(TReceiveRecord& rec);

// Receiving: total 0, current FaxRecord->CurrentPage, bytes PageBytes, length 0.
void GetFaxPageInfo(const TReceiveRecord& rec, std::uint16_t& total_pages,
                    std::uint16_t& current_page, std::int32_t& bytes_transferred,
                    std::int32_t& page_length);
// The remote identifier as text: RemoteID with every control character
// (below 20h, and 7Fh) replaced by a blank, so that it cannot break a line.
void CopyRemoteID(const TReceiveRecord& rec, TStationID& id);

}  // namespace fax
