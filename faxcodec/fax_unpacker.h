// The fax unpacker component: the codec behind settings and events, with
// every error code turned into the pack's exception (platform::
// CheckException): -2..-162 EInOutError, -8 std::bad_alloc, -1002
// EBadArgument, -1003 EGotQuitMsg, -8001 EFaxBadFormat, -8005
// ECantMakeBitmap. Each operation makes a fresh unpacker from the current
// settings; the last one lives until the next operation or the destructor.
// GUI thread only; while CreatePageBitmap pumps messages (uoYield), handlers
// may write Options but must not start another operation on the component.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "faxcodec/mono_bitmap.h"
#include "faxcodec/unpacker.h"

namespace faxcodec {

// Members of the Options set.
inline constexpr std::uint8_t uoYield = 1;
inline constexpr std::uint8_t uoAbort = 2;
using TUnpackerOptions = std::uint8_t;

enum class TAutoScaleMode : std::uint8_t { asNone, asDoubleHeight, asHalfWidth };

class TFxCustomFaxUnpacker;

using TUnpackOutputLineEvent =
    std::function<void(TFxCustomFaxUnpacker& sender, bool starting, bool ending,
                       const std::uint8_t* data, std::int32_t len, std::int32_t page_num)>;
using TUnpackStatusEvent =
    std::function<void(TFxCustomFaxUnpacker& sender, const std::string& file_name,
                       std::int32_t page_num, std::int32_t bytes_unpacked,
                       std::int32_t bytes_to_unpack)>;

class TFxCustomFaxUnpacker {
 public:
  TFxCustomFaxUnpacker();
  virtual ~TFxCustomFaxUnpacker();
  TFxCustomFaxUnpacker(const TFxCustomFaxUnpacker&) = delete;
  TFxCustomFaxUnpacker& operator=(const TFxCustomFaxUnpacker&) = delete;

  // Default [uoYield]. With an unpacker in place, uoYield sets or clears its
  // ufYield and uoAbort sets its ufAbort (so a running decode stops); the
  // next operation starts without abort.
  TUnpackerOptions Options() const { return options_; }
  void SetOptions(TUnpackerOptions options);

  // Blank-line compression, used when WhitespaceCompression is on; From <
  // To makes every operation raise EBadArgument. Defaults False, 0, 0.
  bool WhitespaceCompression() const { return whitespace_compression_; }
  void SetWhitespaceCompression(bool on) { whitespace_compression_ = on; }
  std::uint32_t WhitespaceFrom() const { return whitespace_from_; }
  void SetWhitespaceFrom(std::uint32_t n) { whitespace_from_ = n; }
  std::uint32_t WhitespaceTo() const { return whitespace_to_; }
  void SetWhitespaceTo(std::uint32_t n) { whitespace_to_ = n; }

  // Bitmap scaling, used when Scaling is on. The factors default to 1;
  // writing 0 is ignored.
  bool Scaling() const { return scaling_; }
  void SetScaling(bool on) { scaling_ = on; }
  std::uint32_t HorizMult() const { return horiz_mult_; }
  void SetHorizMult(std::uint32_t v) { SetFactor(horiz_mult_, v); }
  std::uint32_t HorizDiv() const { return horiz_div_; }
  void SetHorizDiv(std::uint32_t v) { SetFactor(horiz_div_, v); }
  std::uint32_t VertMult() const { return vert_mult_; }
  void SetVertMult(std::uint32_t v) { SetFactor(vert_mult_, v); }
  std::uint32_t VertDiv() const { return vert_div_; }
  void SetVertDiv(std::uint32_t v) { SetFactor(vert_div_, v); }

  // Default asDoubleHeight.
  TAutoScaleMode AutoScaleMode() const { return auto_scale_mode_; }
  void SetAutoScaleMode(TAutoScaleMode mode) { auto_scale_mode_ = mode; }

  // The fax file. A name that differs from the current one is stored and
  // OutFileName becomes it without its extension; the same name changes
  // nothing. Names compare exactly and have no length limit.
  const std::string& InFileName() const { return in_file_name_; }
  void SetInFileName(const std::string& name);
  // Stored only; no operation reads it.
  const std::string& OutFileName() const { return out_file_name_; }
  void SetOutFileName(const std::string& name) { out_file_name_ = name; }

  const TUnpackOutputLineEvent& OnOutputLine() const { return on_output_line_; }
  void SetOnOutputLine(TUnpackOutputLineEvent handler) { on_output_line_ = std::move(handler); }
  const TUnpackStatusEvent& OnStatus() const { return on_status_; }
  void SetOnStatus(TUnpackStatusEvent handler) { on_status_ = std::move(handler); }

  // The message pump that uoYield runs during a decode (empty: none).
  void SetMessagePump(TUnpackYieldProc pump) { pump_ = std::move(pump); }

  // Page count of InFileName's file header. Raises on any failure.
  std::uint16_t PageCount();
  // Whether page 1 of InFileName has the fine-resolution / wide-line flag.
  // Raises on any failure (a file without pages: EFaxBadFormat).
  bool FirstPageFine();
  bool FirstPageWide();
  // Page `page` of InFileName as an inverted bitmap (0 = black), scaled as
  // set; empty when the page had no lines. The caller owns it. When OnStatus
  // is assigned as the operation starts, DoStatus runs after every input
  // byte and once at the end, with the operation's file name; an exception
  // from it ends the operation. Raises on any failure, before a bitmap is
  // made.
  MonoBitmap CreatePageBitmap(std::uint32_t page);

 protected:
  // Call the events when assigned. DoStatus is called only during
  // operations that began with OnStatus assigned (without it the decode
  // makes no per-byte status calls at all).
  virtual void DoOutputLine(bool starting, bool ending, const std::uint8_t* data,
                            std::int32_t len, std::int32_t page_num);
  virtual void DoStatus(const std::string& file_name, std::int32_t page_num,
                        std::int32_t bytes_unpacked, std::int32_t bytes_to_unpack);

 private:
  static void SetFactor(std::uint32_t& field, std::uint32_t v) {
    if (v != 0) field = v;
  }
  TUnpackerRecord& PrepareUnpacker();
  void ReleaseUnpacker();
  static int LineProc(TUnpackerRecord& u, std::uint16_t flags, std::uint8_t* data,
                      std::uint32_t len, std::uint32_t page_num);
  static void StatusProc(TUnpackerRecord& u, const char* file_name, std::uint32_t page_num,
                         std::uint32_t bytes_unpacked, std::uint32_t bytes_to_unpack);
  TApfPageHeader FirstPageHeader();

  TUnpackerOptions options_ = uoYield;
  bool whitespace_compression_ = false;
  std::uint32_t whitespace_from_ = 0;
  std::uint32_t whitespace_to_ = 0;
  bool scaling_ = false;
  std::uint32_t horiz_mult_ = 1, horiz_div_ = 1, vert_mult_ = 1, vert_div_ = 1;
  TAutoScaleMode auto_scale_mode_ = TAutoScaleMode::asDoubleHeight;
  std::string in_file_name_;
  std::string out_file_name_;
  std::string file_name_;  // InFileName as the running (or last) operation took it
  TUnpackOutputLineEvent on_output_line_;
  TUnpackStatusEvent on_status_;
  TUnpackYieldProc pump_;
  TUnpackerRecord* unpacker_ = nullptr;
};

class TFxFaxUnpacker : public TFxCustomFaxUnpacker {
 public:
  using TFxCustomFaxUnpacker::TFxCustomFaxUnpacker;
};

// `name` without its extension: from the last "." behind the last "/" or
// "\" on; unchanged when there is none.
std::string WithoutExtension(const std::string& name);

}  // namespace faxcodec
