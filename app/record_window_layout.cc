#include "app/record_window_layout.h"

namespace zylo {

namespace {

using enum RecordFieldKind;

// ---- "sque.zdb", the send queue: one record per fax waiting to be mailed.

constexpr RecordField kSendQueFields[] = {
    {"edtSQFilename", kEdit},   // the fax file's name; the key
    {"edtSQStatus", kEdit},     // "Q": queued
    {"edtSQAddedDate", kEdit},  // when the fax was received and queued
};

constexpr GridColumn kSendQueColumns[] = {
    {"Status", "edtSQStatus", 53},
    {"Date/Time Added", "edtSQAddedDate", 169},
    {"Filename", "edtSQFilename", 191},
};

// ---- "vIn.zdb", the incoming-calls log: one record per received call.

constexpr RecordField kIncomingFields[] = {
    {"edtICDateTime", kEdit},      // when the call was logged
    {"cbICError", kCheckBox},      // an error happened when answering
    {"edtICErrorMessage", kEdit},  // the error's message
    {"edtICFaxFilename", kEdit},   // the fax file's name; the key
    {"cbICIsFax", kCheckBox},      // the call was a fax
};

constexpr GridColumn kIncomingColumns[] = {
    {"Date/Time", "edtICDateTime", 139},
    {"Error?", "cbICError", 33},
    {"Error Message", "edtICErrorMessage", 146},
    {"Fax?", "cbICIsFax", 37},
    {"Fax Filename", "edtICFaxFilename", 172},
};

// ---- "vOut.zdb", the sent-e-mail log: one record per mailed fax.

constexpr RecordField kOutgoingFields[] = {
    {"edtOCDateTime", kEdit},      // when the entry was logged
    {"edtOCErrorMessage", kEdit},  // the error's message
    {"cbOCIsError", kCheckBox},    // sending failed
    {"edtOCStatus", kEdit},        // "S": sent
    {"edtOCDateTimeSent", kEdit},  // when the fax was sent
    {"edtOCFilename", kEdit},      // the fax file's name; the key
};

constexpr GridColumn kOutgoingColumns[] = {
    {"Date / Time Logged", "edtOCDateTime", 128},
    {"Status", "edtOCStatus", 33},
    {"Date / Time Sent", "edtOCDateTimeSent", 138},
    {"Filename", "edtOCFilename", 113},
    {"Error?", "cbOCIsError", 39},
    {"Error Message", "edtOCErrorMessage", 138},
};

}  // namespace

const RecordWindowLayout kSendQueLayout = {
    "TFrmSQue", "FrmSQue", "Quorvantis Send Que", 185, 142, 435, 300,
    "sque.zdb", "PSendQue", kSendQueFields, "edtSQFilename",
    "StrGrdSQ", kSendQueColumns, 12,
    {"btnSqueView", "btnSquePrint", "btnSqueRemove", "btnSqueHelp", "BitBtn1"},
    false,
};

const RecordWindowLayout kIncomingLayout = {
    "TvIncoming", "vIncoming", "Quorvantis Incoming Calls", 73, 116, 543, 300,
    "vIn.zdb", "PIncoming", kIncomingFields, "edtICFaxFilename",
    "StrGrdIC", kIncomingColumns, 12,
    {"btnInView", "btnInPrint", "btnInRemove", "btnInHelp", "BitBtn1"},
    true,
};

const RecordWindowLayout kOutgoingLayout = {
    "TVOutCalls", "VOutCalls", "Quorvantis Outgoing Calls", 26, 107, 605, 338,
    "vOut.zdb", "POutgoing", kOutgoingFields, "edtOCFilename",
    "StrGrdOC", kOutgoingColumns, 14,
    {"btnOutView", "btnOutPrint", "btnOutRemove", "btnOutHelp", "BitBtn1"},
    false,
};

}  // namespace zylo
