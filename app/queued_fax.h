// What the forwarding run needs to know of a queued fax file that the
// records name: its path here, and the sender its file header names.
#pragma once

#include <string>

namespace zylo {

// `stored` as a path of this system: a "\" (a separator as some records
// hold it) becomes "/".
std::string QueuedFaxPath(const std::string& stored);

// A station identifier as a mail names it: every control character (below
// 20h, and 7Fh) replaced by a blank, so that it cannot break a line, and
// the blank padding around it trimmed.
std::string StationIdText(const std::string& id);

// The caller's station identifier written into the header of the fax file
// `path`, as StationIdText gives it. Empty when the file cannot be read or
// is not a fax file.
std::string SenderOfFaxFile(const std::string& path);

}  // namespace zylo
