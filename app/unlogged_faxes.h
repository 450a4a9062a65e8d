// Adopting at start the fax files that the records do not account for.
//
// The fax files are the truth: a fax whose file exists was received, and
// the program's end at any moment between the file's creation and the end
// of its logging (a kill, a crash, a power cut) must not lose it. A
// received fax's records are written send queue first ("sque.zdb"), then
// incoming calls ("vIn.zdb"), so an interrupted logging leaves its file
// either in no record or in the send queue alone; both are mended here:
//
//   named by no record file         logged in "vIn.zdb" as received (the
//                                   time of its file as its date-time
//                                   text) and queued in "sque.zdb" ("Q")
//   named by "sque.zdb" only        its missing "vIn.zdb" record is added;
//                                   the queue keeps it
//   named by "vIn.zdb" (with or     left alone: the operator took it out
//   without "vOut.zdb"), or by      of the queue, or it was mailed
//   "vOut.zdb" only
//
// GUI thread only, once at start, after every window exists and before the
// send queue is restored (TForm1::RestoreSendQueue).
#pragma once

#include <string>
#include <vector>

namespace zylo {

// What AdoptUnloggedFaxes did, by fax file name ("faxes/NAME").
struct AdoptedFaxes {
  std::vector<std::string> logged_and_queued;  // were named by no record
  std::vector<std::string> logged;             // were named by the send queue only
};

// Goes through the regular files "*.APF" (any case) of "faxes/" in the
// current folder, in name order, and writes the records the table above
// names through the record windows vIncoming and FrmSQue (each flushed as
// the capture cycle's are). A record that cannot be written raises the
// record store's exception; the records written before it stay.
AdoptedFaxes AdoptUnloggedFaxes();

}  // namespace zylo
