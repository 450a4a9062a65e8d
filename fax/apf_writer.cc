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

// Where the counter of a candidate name goes: in front of the extension of
// the name's last part (or at its end when it has none). A name whose last
// part already carries four digits there is numbered: its counter is taken
// on from the digits.
struct NumberedName {
  std::string stem;       // everything before the counter
  std::string extension;  // "." and the extension, or empty
  int counter = 0;        // the counter the name carries; 0 for none
};

NumberedName SplitCounter(const std::string& name) {
  const std::size_t part = name.find_last_of("/\\:");
  const std::size_t part_start = part == std::string::npos ? 0 : part + 1;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < part_start) dot = name.size();
  NumberedName n{name.substr(0, dot), name.substr(dot), 0};
  if (dot - part_start < 4) return n;
  int counter = 0;
  for (std::size_t i = dot - 4; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return n;
    counter = counter * 10 + (name[i] - '0');
  }
  n.stem.resize(dot - 4);
  n.counter = counter;
  return n;
}

// Creates FaxFileName, never replacing a file. When the name is taken, the
// next free name with a counter is used instead: a numbered name moves on
// to the next number, any other gets a counter in front of its extension
// (noname.apf, noname0001.apf, ...). Returns 0, -80 when no free name is
// left, or the code of the failure.
std::int32_t CreateExclusive(TReceiveRecord& rec) {
  TFaxRecord& fr = *rec.FaxRecord;
  TApfFile& file = rec.SessionData->ApfFile;
  std::int32_t code = file.CreateExclusive(NativePath(fr.FaxFileName.view()));
  if (code != kErrFileExists) return code;
  const NumberedName n = SplitCounter(fr.FaxFileName.str());
  for (int counter = n.counter + 1; counter <= kLastCounter; ++counter) {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%04d", counter);
    const TPassString candidate(n.stem + digits + n.extension);
    code = file.CreateExclusive(NativePath(candidate.view()));
    if (code != kErrFileExists) {
      if (code == 0) fr.FaxFileName = candidate;
      return code;
    }
  }
  return kErrFileExists;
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
  const TStationID remote = rec.FaxRecord->RemoteID.Get();
  ShortString<20>& stored = sd.FileHeader.RemoteStationID;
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

void DiscardApfFile(TReceiveRecord& rec) {
  TFaxRecord& fr = *rec.FaxRecord;
  if (rec.SessionData->ApfFile.IsOpen()) {
    CloseApfFile(rec);
    std::remove(NativePath(fr.FaxFileName.view()).c_str());
  }
  fr.FaxFileName.Clear();
}

}  // namespace fax
