// The engine's APF writer: creates the fax file (never replacing an existing
// one), takes the page data the Class 1 modem delivers (undoing its DLE
// doubling), buffers it in 4096-byte blocks and rewrites the file and page
// headers at the end of every page, so that a file is valid after each page.
//
// Between calls the file position is the end of the file. Codes are 0 or
// negated I/O codes; -160 also stands for a write cut short.
#pragma once

#include <cstdint>

#include "fax/fax_types.h"

namespace fax {

// Asks for the name (SendFaxName; when unanswered, or answered with an empty
// name, FallbackFaxFileName), creates the file exclusively - on a name that
// exists, the next free name with a counter: a numbered name moves on to the
// next number, any other gets one in front of its extension (noname.apf,
// noname0001.apf, ...) - and writes the 64-byte header (RemoteStationID
// padded to 20 with blanks). FaxFileName then holds the name created. True
// on success; otherwise false with the code in LastError (-101 for a short
// header write, the file then still open; -80 when no free name is left,
// FaxFileName then empty); nothing is reported.
bool CreateApfFile(TReceiveRecord& rec);

// Page start: appends a 16-byte page header (DataLength 0, PageFlags from
// IsFine / IsWide) at the end of the file; PageBufCount 0, LastChar 255,
// PageBytes 0. Returns 0 or the I/O code (stored in LastError; not reported).
std::int32_t BeginApfPage(TReceiveRecord& rec);

// Reads waiting page data (at most 10000 characters a call): DLE DLE gives
// one 10h, DLE ETX ends the page (buffer flushed, true), DLE before any
// other character is dropped; a held DLE carries over to the next call.
// True when the page ended or a write failed (reported); false when more is
// to come - after reading all waiting input it arms TimeoutTrigger for
// ReplyTicks.
bool CollectPageData(TReceiveRecord& rec);
// Buffers one page byte; writes the buffer when it reaches 4096. False when
// that write failed.
bool PutPageByte(TReceiveRecord& rec, std::uint8_t c);
// Writes the buffered bytes at the end of the file; a failure (its code, or
// -160 for a short write) is sent with SendFaxError when `report` is set.
// The buffer is empty afterwards in every case. Returns the code.
std::int32_t FlushPageBuffer(TReceiveRecord& rec, bool report = true);
// Counts the page and rewrites both headers; DataLength is the number of
// page bytes actually in the file. Returns 0 or the code (not reported).
std::int32_t FinishApfPage(TReceiveRecord& rec);
// Rewrites the 64-byte file header (RemoteStationID := RemoteID unpadded,
// ReceivedAt := now), position restored.
std::int32_t UpdateApfHeader(TReceiveRecord& rec);
// Rewrites the header of `page` (1-based), position restored.
std::int32_t UpdatePageHeader(TReceiveRecord& rec, std::uint16_t page,
                              const TApfPageHeader& header);
// Positions the file at the header of `page`: -100 for page 0 or above
// PageCount (file untouched), -100 for a page header cut short.
std::int32_t SeekApfPage(TReceiveRecord& rec, std::uint16_t page);
// Closes the fax file (nothing when closed). Returns the close code.
std::int32_t CloseApfFile(TReceiveRecord& rec);
// Drops a file that holds no page (one whose header could not be written):
// closes it and removes it from the disk when it is open; FaxFileName is
// cleared in every case.
void DiscardApfFile(TReceiveRecord& rec);

}  // namespace fax
