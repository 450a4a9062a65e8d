/*
 * Stores a fax while it is being received: a file header, then for each page a header and its
 * data. CreateApfFile comes first; a page then runs through BeginApfPage, CollectPageData until it
 * returns true, and FinishApfPage; CloseApfFile comes last. The session data holds the open file,
 * the page buffer and both headers, while LastChar carries the DLE state from one call to the
 * next. Headers are first written with provisional values and later rewritten in place, after
 * which the position returns to the end for the next append.
 */
#include "fax/apf_writer.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "fax/fax_session.h"

namespace fax {

namespace {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;
// Means that no DLE is held. A data byte of 255 may also end up in LastChar, which does no harm
// because LastChar is only ever compared with DLE.
constexpr std::uint8_t kNoChar = 255;
constexpr int kLastCounter = 9999;

// Writes all of `n` bytes or reports why not: the I/O code, or `short_code`
// when the write was cut short. *written gets the bytes that reached the file.
std::int32_t WriteAll(TApfFile& file, const void* data, std::size_t n, std::int32_t short_code,
                      std::size_t* written) {
  std::int32_t code = file.Write(data, n, written);
  // A short write comes back with code 0, so the byte count has to be compared as well.
  if (code == 0 && *written < n) code = short_code;
  return code;
}

std::int32_t WriteAll(TApfFile& file, const void* data, std::size_t n, std::int32_t short_code) {
  std::size_t written = 0;
  return WriteAll(file, data, n, short_code, &written);
}

// A "\" in a stored name is a folder separator.
std::string NativePath(std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// The numbered name after `name` (...nnnn.ext -> ...nnnn+1.ext); false when
// `name` carries no four-digit counter or the counter is at 9999.
bool NextNumberedName(const TPassString& name, TPassString* next) {
  const std::string s = name.str();
  const std::size_t dot = s.rfind('.');
  // The second test also keeps dot - 4 from wrapping around. In FAX0007.APF the dot is at 7,
  // positions 3 to 6 give 7, and the result is FAX0008.APF.
  if (dot == std::string::npos || dot < 4) return false;
  int counter = 0;
  for (std::size_t i = dot - 4; i < dot; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    counter = counter * 10 + (s[i] - '0');
  }
  if (counter >= kLastCounter) return false;
  char digits[12];
  std::snprintf(digits, sizeof digits, "%04d", counter + 1);
  next->Assign(s.substr(0, dot - 4) + digits + s.substr(dot));
  return true;
}

// Creates FaxFileName, never replacing a file: a numbered name that exists
// moves on to the next number. Returns 0 or the code.
std::int32_t CreateExclusive(TReceiveRecord& rec) {
  TFaxRecord& fr = *rec.FaxRecord;
  TApfFile& file = rec.SessionData->ApfFile;
  // Ends because each round raises the counter, which stops at 9999. FaxFileName follows each
  // round, so on success it names the file really created; its backslashes stay, since only the
  // path passed to the file is converted.
  for (;;) {
    const std::int32_t code = file.CreateExclusive(NativePath(fr.FaxFileName.view()));
    if (code != kErrFileExists) return code;
    TPassString next;
    if (!NextNumberedName(fr.FaxFileName, &next)) return code;
    fr.FaxFileName = next;
  }
}

}  // namespace

bool CreateApfFile(TReceiveRecord& rec) {
  TFaxRecord& fr = *rec.FaxRecord;
  TSessionData& sd = *rec.SessionData;
  fr.CurrentPage = 1;
  sd.FileHeader = TApfFileHeader();
  std::memcpy(sd.FileHeader.Signature, kApfSignature, sizeof kApfSignature);
  sd.FileHeader.ReceivedAt = DosDateTime(std::time(nullptr));
  std::string id = fr.RemoteID.str();
  // Pads a short ID with blanks and cuts a long one, so all 20 stored positions are defined.
  id.resize(20, ' ');
  sd.FileHeader.RemoteStationID.Assign(id);
  sd.FileHeader.PageCount = 0;
  sd.FileHeader.FirstPageOffset = kApfFirstPageOffset;

  // An unanswered (or empty) answer must not leave the file without a name.
  if (!SendFaxName(rec) || fr.FaxFileName.empty()) fr.FaxFileName = FallbackFaxFileName(rec);

  fr.LastError = CreateExclusive(rec);
  if (fr.LastError != 0) {
    fr.FaxFileName.Clear();  // no file was begun under this name
    return false;
  }
  std::uint8_t bytes[kApfFileHeaderSize];
  sd.FileHeader.Encode(bytes);
  // The file exists and is open by now, so a failure here keeps FaxFileName, and the file stays
  // open until it is closed.
  fr.LastError = WriteAll(sd.ApfFile, bytes, sizeof bytes, kErrDiskFull);
  return fr.LastError == 0;
}

std::int32_t BeginApfPage(TReceiveRecord& rec) {
  TFaxRecord& fr = *rec.FaxRecord;
  TSessionData& sd = *rec.SessionData;
  sd.PageHeader = TApfPageHeader();
  if (sd.IsFine) sd.PageHeader.PageFlags |= pfFineResolution;
  if (sd.IsWide) sd.PageHeader.PageFlags |= pfWideLine;
  std::uint8_t bytes[kApfPageHeaderSize];
  sd.PageHeader.Encode(bytes);
  // DataLength is still 0 here; FinishApfPage fills it in once the size is known.
  fr.LastError = WriteAll(sd.ApfFile, bytes, sizeof bytes, kErrDeviceWrite);
  sd.PageBufCount = 0;
  rec.LastChar = kNoChar;
  fr.PageBytes = 0;
  sd.PageDataWritten = 0;
  sd.PageInProgress = fr.LastError == 0;
  return fr.LastError;
}

bool CollectPageData(TReceiveRecord& rec) {
  TFaxRecord& fr = *rec.FaxRecord;
  TSessionData& sd = *rec.SessionData;
  TDispatcher* d = fr.Dispatcher;
  // Cleared so that after a true result the caller can tell a normal page end (0) from a failed
  // write, whose code SendFaxError stores here.
  fr.LastError = 0;
  if (d == nullptr || !d->CharReady()) return false;
  int count = 0;
  char ch;
  while (d->CharReady()) {
    if (++count > PageDataBurst) return false;  // the rest waits for the next call
    if (d->GetChar(ch) != 0) break;
    const auto c = static_cast<std::uint8_t>(ch);
    if (c == kEtx && rec.LastChar == kDle) {
      FlushPageBuffer(rec);
      return true;
    }
    if (c == kDle && rec.LastChar != kDle) {
      rec.LastChar = kDle;  // held back until the next character says what it is
      continue;
    }
    if (!PutPageByte(rec, c)) return true;
    ++fr.PageBytes;
    // A completed pair must not leave DLE behind, or its second half would pair with the next
    // character. For 10h 10h 03h the first 10h is held, the second is stored and LastChar becomes
    // 255, so 03h is stored as data and does not end the page.
    rec.LastChar = (rec.LastChar == kDle) ? kNoChar : c;
  }
  d->SetTimerTrigger(fr.TimeoutTrigger, sd.ReplyTicks, true);
  return false;
}

bool PutPageByte(TReceiveRecord& rec, std::uint8_t c) {
  TSessionData& sd = *rec.SessionData;
  // The index stays in range because a full buffer is flushed at once, and a flush resets the
  // count even when it fails.
  sd.PageBuffer[sd.PageBufCount++] = c;
  if (sd.PageBufCount >= kPageBufferSize) return FlushPageBuffer(rec) == 0;
  return true;
}

std::int32_t FlushPageBuffer(TReceiveRecord& rec, bool report) {
  TSessionData& sd = *rec.SessionData;
  std::size_t written = 0;
  const std::int32_t code =
      WriteAll(sd.ApfFile, sd.PageBuffer.get(), sd.PageBufCount, kErrDeviceWrite, &written);
  // Counts the bytes of a failed write too: if 1000 of 4096 reach the file, 1000 are added and the
  // other 3096 are dropped with the buffer.
  sd.PageDataWritten += static_cast<std::uint32_t>(written);
  sd.PageBufCount = 0;
  if (code != 0 && report) SendFaxError(rec, code);
  return code;
}

std::int32_t FinishApfPage(TReceiveRecord& rec) {
  TSessionData& sd = *rec.SessionData;
  // Must come before UpdatePageHeader, because SeekApfPage refuses a page above PageCount.
  // CurrentPage has to be the number of the page counted here.
  ++sd.FileHeader.PageCount;
  sd.PageInProgress = false;
  std::int32_t code = UpdateApfHeader(rec);
  if (code != 0) return code;
  // The bytes in the file, which after a failed write are fewer than received.
  sd.PageHeader.DataLength = sd.PageDataWritten;
  return UpdatePageHeader(rec, static_cast<std::uint16_t>(rec.FaxRecord->CurrentPage),
                          sd.PageHeader);
}

std::int32_t UpdateApfHeader(TReceiveRecord& rec) {
  TSessionData& sd = *rec.SessionData;
  const TStationID& remote = rec.FaxRecord->RemoteID;
  ShortString<20>& stored = sd.FileHeader.RemoteStationID;
  // Overwrites only the positions the ID uses, so the blanks set by CreateApfFile remain behind
  // the shorter length.
  for (std::size_t i = 0; i < remote.size(); ++i) stored[i] = remote[i];
  stored.SetLength(remote.size());
  sd.FileHeader.ReceivedAt = DosDateTime(std::time(nullptr));

  std::int64_t pos = 0;
  std::int32_t code = sd.ApfFile.Tell(&pos);
  if (code == 0) code = sd.ApfFile.Seek(0);
  if (code != 0) return code;
  std::uint8_t bytes[kApfFileHeaderSize];
  sd.FileHeader.Encode(bytes);
  code = WriteAll(sd.ApfFile, bytes, sizeof bytes, kErrDeviceWrite);
  if (code != 0) return code;
  return sd.ApfFile.Seek(pos);
}

std::int32_t UpdatePageHeader(TReceiveRecord& rec, std::uint16_t page,
                              const TApfPageHeader& header) {
  TApfFile& file = rec.SessionData->ApfFile;
  std::int64_t pos = 0;
  std::int32_t code = file.Tell(&pos);
  if (code != 0) return code;
  code = SeekApfPage(rec, page);
  if (code != 0) return code;
  std::uint8_t bytes[kApfPageHeaderSize];
  header.Encode(bytes);
  code = WriteAll(file, bytes, sizeof bytes, kErrDeviceWrite);
  if (code != 0) return code;
  return file.Seek(pos);
}

std::int32_t SeekApfPage(TReceiveRecord& rec, std::uint16_t page) {
  TSessionData& sd = *rec.SessionData;
  if (page == 0 || page > sd.FileHeader.PageCount) return kErrReadPastEnd;
  // Pages are found by walking the headers, so the DataLength of every earlier page must already
  // be final. With pages of 1000 and 500 bytes, page 2 starts at 64 + 16 + 1000 = 1080 and page 3
  // at 1080 + 16 + 500 = 1596. The sum is 64-bit, as each length alone may take 32 bits.
  std::int64_t pos = sd.FileHeader.FirstPageOffset;
  std::int32_t code = sd.ApfFile.Seek(pos);
  for (std::uint16_t k = 1; code == 0 && k < page; ++k) {
    std::uint8_t bytes[kApfPageHeaderSize];
    std::size_t got = 0;
    code = sd.ApfFile.Read(bytes, sizeof bytes, &got);
    if (code != 0) break;
    if (got < sizeof bytes) return kErrReadPastEnd;
    pos += static_cast<std::int64_t>(kApfPageHeaderSize) +
           TApfPageHeader::Decode(bytes).DataLength;
    code = sd.ApfFile.Seek(pos);
  }
  return code;
}

std::int32_t CloseApfFile(TReceiveRecord& rec) {
  // Bytes still in PageBuffer are not written here; FlushPageBuffer has to run before this if they
  // are to be kept.
  rec.SessionData->PageInProgress = false;
  return rec.SessionData->ApfFile.Close();
}

}  // namespace fax
