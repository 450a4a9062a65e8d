/*
 * Runs the codec's C-style calls behind an object that holds settings and event handlers. Each
 * operation goes through PrepareUnpacker, which replaces the previous unpacker with a new one set
 * up from the current settings. The static LineProc and StatusProc get back to the object through
 * the record's Owner and hand on to the virtual DoOutputLine and DoStatus. Error codes returned by
 * the codec become exceptions in CheckException.
 */
#include "faxcodec/fax_unpacker.h"

#include "faxcodec/page_bitmap.h"
#include "platform/base/fx_exceptions.h"

namespace faxcodec {

// A dot in front of the last separator belongs to a folder: "in.box/page" stays whole, while
// "in.box/page.apf" becomes "in.box/page".
std::string WithoutExtension(const std::string& name) {
  const std::string::size_type dot = name.find_last_of('.');
  const std::string::size_type sep = name.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name;
  return name.substr(0, dot);
}

TFxCustomFaxUnpacker::TFxCustomFaxUnpacker() = default;

TFxCustomFaxUnpacker::~TFxCustomFaxUnpacker() { ReleaseUnpacker(); }

void TFxCustomFaxUnpacker::SetOptions(TUnpackerOptions options) {
  if (unpacker_) {
    if (options & uoYield) {
      SetUnpackerOptions(*unpacker_, ufYield);
    } else {
      ClearUnpackerOptions(*unpacker_, ufYield);
    }
    // There is no branch that clears ufAbort: once set, it holds for this unpacker, even if
    // uoAbort is taken out again.
    if (options & uoAbort) SetUnpackerOptions(*unpacker_, ufAbort);
  }
  options_ = options;
}

void TFxCustomFaxUnpacker::SetInFileName(const std::string& name) {
  // Without this test, setting the same name again would overwrite an OutFileName chosen by the
  // caller.
  if (name == in_file_name_) return;
  in_file_name_ = name;
  out_file_name_ = WithoutExtension(name);
}

void TFxCustomFaxUnpacker::ReleaseUnpacker() { DoneUnpacker(unpacker_); }

TUnpackerRecord& TFxCustomFaxUnpacker::PrepareUnpacker() {
  ReleaseUnpacker();
  // The operation works on this copy, so a handler that changes InFileName during a decode does
  // not alter the name being reported.
  file_name_ = in_file_name_;
  platform::CheckException(InitUnpacker(unpacker_, this, &LineProc));
  TUnpackerRecord& u = *unpacker_;
  // Without a handler the decode makes no per-byte status calls at all.
  if (on_status_) SetUnpackerStatusProc(u, &StatusProc);
  SetUnpackerYieldProc(u, pump_);
  // Must come before the options set below. An uoAbort still in options_ is not carried over, so
  // an earlier abort cannot stop the new operation.
  ClearUnpackerOptions(u, 0xFFFF);
  if (options_ & uoYield) SetUnpackerOptions(u, ufYield);
  if (auto_scale_mode_ == TAutoScaleMode::asDoubleHeight) SetUnpackerOptions(u, ufDoubleHeight);
  if (auto_scale_mode_ == TAutoScaleMode::asHalfWidth) SetUnpackerOptions(u, ufHalfWidth);
  if (whitespace_compression_) {
    platform::CheckException(
        faxcodec::SetWhitespaceCompression(u, whitespace_from_, whitespace_to_));
  }
  if (scaling_) {
    auto one = [](std::uint32_t v) { return v ? v : 1u; };
    SetUnpackScaling(u, one(horiz_mult_), one(horiz_div_), one(vert_mult_), one(vert_div_));
  }
  return u;
}

int TFxCustomFaxUnpacker::LineProc(TUnpackerRecord& u, std::uint16_t flags, std::uint8_t* data,
                                   std::uint32_t len, std::uint32_t page_num) {
  // The codec expects a result code here, so a handler's exception travels through it as a number.
  try {
    static_cast<TFxCustomFaxUnpacker*>(u.Owner)->DoOutputLine(
        (flags & ulStarting) != 0, (flags & ulEnding) != 0, data,
        static_cast<std::int32_t>(len), static_cast<std::int32_t>(page_num));
  } catch (...) {
    return platform::CodeOfCurrentException();
  }
  return 0;
}

// The name the codec reports is the operation's own file name, so the
// stored copy is passed on as it is rather than built anew for every byte.
void TFxCustomFaxUnpacker::StatusProc(TUnpackerRecord& u, const char*, std::uint32_t page_num,
                                      std::uint32_t bytes_unpacked,
                                      std::uint32_t bytes_to_unpack) {
  auto* self = static_cast<TFxCustomFaxUnpacker*>(u.Owner);
  self->DoStatus(self->file_name_, static_cast<std::int32_t>(page_num),
                 static_cast<std::int32_t>(bytes_unpacked),
                 static_cast<std::int32_t>(bytes_to_unpack));
}

void TFxCustomFaxUnpacker::DoOutputLine(bool starting, bool ending, const std::uint8_t* data,
                                        std::int32_t len, std::int32_t page_num) {
  if (on_output_line_) on_output_line_(*this, starting, ending, data, len, page_num);
}

void TFxCustomFaxUnpacker::DoStatus(const std::string& file_name, std::int32_t page_num,
                                    std::int32_t bytes_unpacked, std::int32_t bytes_to_unpack) {
  // Tested again because a handler may have removed OnStatus since the operation began.
  if (on_status_) on_status_(*this, file_name, page_num, bytes_unpacked, bytes_to_unpack);
}

std::uint16_t TFxCustomFaxUnpacker::PageCount() {
  TUnpackerRecord& u = PrepareUnpacker();
  TApfFileHeader header;
  platform::CheckException(ReadFaxHeader(u, file_name_, header));
  return header.PageCount;
}

TApfPageHeader TFxCustomFaxUnpacker::FirstPageHeader() {
  TUnpackerRecord& u = PrepareUnpacker();
  TApfPageHeader header;
  platform::CheckException(ReadPageHeader(u, file_name_, 1, header));
  return header;
}

// A full operation of its own: asking for both flags reads the page header twice.
bool TFxCustomFaxUnpacker::FirstPageFine() {
  return (FirstPageHeader().PageFlags & pfFineResolution) != 0;
}

bool TFxCustomFaxUnpacker::FirstPageWide() {
  return (FirstPageHeader().PageFlags & pfWideLine) != 0;
}

MonoBitmap TFxCustomFaxUnpacker::CreatePageBitmap(std::uint32_t page) {
  TUnpackerRecord& u = PrepareUnpacker();
  TUnpackedBitmap result;
  // Until this returns, the record's line procedure is the row collector instead of LineProc.
  platform::CheckException(UnpackPageToBitmap(u, file_name_, page, result, true));
  return std::move(result.Bitmap);
}

}  // namespace faxcodec
