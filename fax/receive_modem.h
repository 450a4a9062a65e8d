// The receive engine's record, its modem preparations for Class 1
// reception and the hang-up sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "fax/fax_types.h"

namespace fax {

// Creates the record with its fax record and session data; CurrentPage 1,
// LastChar 255, State and StartState rfInit. Returns 0, or -8 (rec empty)
// when a record cannot be created.
std::int32_t InitReceiveRecord(std::unique_ptr<TReceiveRecord>& rec,
                               std::string_view station_id,
                               TDispatcher* dispatcher, THandlerWindow window);
// Frees the fax record, the session data and the record. Returns 0.
std::int32_t DestroyReceiveRecord(std::unique_ptr<TReceiveRecord>& rec);

// Synchronous preparation on the GUI thread: 19200 baud, ResetModem,
// ModemInit (when set), BaseInit, "AT+FCLASS=1", baud switch, capability
// query, ModIndex lowered to DesiredBPS. True when the modem took every
// command; false after reporting -8063. Input is drained and trigger
// delivery restored in every case.
bool InitReceiveModem(TReceiveRecord& rec);
// The session's preparation: State := StartState, LastError and FaxProgress
// 0; ModemInit and BaseInit only when ModemReady is clear; "AT+FCLASS=1",
// baud switch, capability query; InSession := true on success, -8063
// reported otherwise. Always returns 0.
std::int32_t PrepareReceiveSession(TReceiveRecord& rec);
// ResetModem, 1000 ms, "+++", 1000 ms, "ATH" (SendModemCommand), 1000 ms,
// FlushInBuffer. Busy waits throughout (about 4.1 s); cannot fail.
void HangUpModem(TReceiveRecord& rec);

}  // namespace fax
