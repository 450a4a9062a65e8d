// TFxFaxViewer: a scrolling control that shows one page of an APF fax file
// at a time as a black-on-white image, with scaling and rotation by quarter
// turns. Pages come from the codec: the file is recognised with IsApfFile
// and ReadFaxHeader, each page is decoded with UnpackPageToBitmap (inverted,
// so 0 bits are black) on the one unpacker the viewer keeps for its life.
//
// A page is decoded once when it is shown and kept while only the scaling
// or the rotation changes; scaling stretches the kept bitmap with the
// codec's stretch (merged pixels are ANDed, so a one-pixel black line
// survives shrinking). With AutoScaleMode asHalfWidth, standard-resolution
// pages are halved in width and fine pages are shown unchanged, both close
// to their true aspect.
//
// The decode does not yield to the message loop: nothing can re-enter the
// viewer while a page is being decoded (the busy cursor shows meanwhile).
// A file dropped from a file manager is loaded (DropFile). GUI thread only.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <string>

#include "faxcodec/fax_unpacker.h"
#include "faxcodec/mono_bitmap.h"
#include "faxcodec/unpacker.h"
#include "platform/ui/control.h"

namespace faxui {

// The code OnViewerError reports for running out of memory.
inline constexpr int kViewerOutOfMemory = 65528;

using TViewerErrorEvent = std::function<void(platform::TControl* sender, int error_code)>;

class TFxFaxViewer : public platform::TWinControl {
 public:
  explicit TFxFaxViewer(platform::TWinControl* parent);
  ~TFxFaxViewer() override;

  // The loaded file ("" when none). Writing a new name loads the file and
  // shows page 1 with Rotation 0 and the four scale factors 1; a file that
  // cannot be loaded raises the pack's exception of its code (EInOutError
  // for -2 "File not found" and other I/O codes, EFaxBadFormat for -8001)
  // and leaves the viewer as it was. Writing the name already loaded does
  // nothing; writing "" unloads the viewer and clears the picture. A page
  // that fails to decode does not raise: OnViewerError reports it and the
  // page shows empty.
  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& name);

  // Pages of the loaded file (0 when none).
  std::uint32_t NumPages() const { return num_pages_; }
  // The page shown, 1..NumPages (0 when no file or no pages). Writing
  // another page of that range decodes and shows it; other values, and the
  // page already shown, change nothing.
  std::uint32_t ActivePage() const { return active_page_; }
  void SetActivePage(std::uint32_t page);

  // Quarter turns clockwise: 0, 1 (90 degrees), 2, 3. Other values are
  // ignored. A change redraws from the kept page.
  int Rotation() const { return rotation_; }
  void SetRotation(int rotation);

  // While Scaling is on, the page is shown at HorizMult/HorizDiv of its
  // width and VertMult/VertDiv of its height (default off, factors 1;
  // writing 0 to a factor is ignored). A change redraws from the kept
  // page.
  bool Scaling() const { return scaling_; }
  void SetScaling(bool on);
  std::uint32_t HorizMult() const { return horiz_mult_; }
  void SetHorizMult(std::uint32_t v) { SetFactor(horiz_mult_, v); }
  std::uint32_t HorizDiv() const { return horiz_div_; }
  void SetHorizDiv(std::uint32_t v) { SetFactor(horiz_div_, v); }
  std::uint32_t VertMult() const { return vert_mult_; }
  void SetVertMult(std::uint32_t v) { SetFactor(vert_mult_, v); }
  std::uint32_t VertDiv() const { return vert_div_; }
  void SetVertDiv(std::uint32_t v) { SetFactor(vert_div_, v); }

  // How the codec scales standard-resolution pages (default
  // asDoubleHeight, as a new unpacker has it); writing it decodes the shown
  // page again.
  faxcodec::TAutoScaleMode AutoScaleMode() const { return auto_scale_mode_; }
  void SetAutoScaleMode(faxcodec::TAutoScaleMode mode);

  // The cursor shown while a page is decoded (default Qt::WaitCursor).
  void SetBusyCursor(Qt::CursorShape cursor) { busy_cursor_ = cursor; }

  // Between BeginUpdate and the matching EndUpdate nothing is redrawn and
  // OnPageChange is not raised; the last EndUpdate draws the shown page
  // again and raises OnPageChange when a file is loaded. Calls nest.
  void BeginUpdate();
  void EndUpdate();

  // The page as drawn: scaled and rotated, format Mono with colour 0 black
  // (null when nothing is shown).
  const QImage& Picture() const { return picture_; }

  // Loads `path` as a dropped file: always anew (also the name already
  // loaded, so the page shows at 1:1), then OnDropFile. A file that cannot
  // be loaded is reported through OnViewerError with its code instead and
  // the viewer stays as it was.
  void DropFile(const std::string& path);

  // A page has been drawn: after a load, a page change, a change of the
  // scaling or rotation, and at the last EndUpdate; never while updating
  // and never without a file.
  platform::TNotifyEvent OnPageChange;
  // A page could not be shown: a negative codec code, or kViewerOutOfMemory.
  TViewerErrorEvent OnViewerError;
  // A dropped file has been loaded.
  platform::TNotifyEvent OnDropFile;

 private:
  class Area;
  class PageWidget;

  void SetFactor(std::uint32_t& field, std::uint32_t v);
  // Loads `name` (not empty) even when it is the name already loaded;
  // raises on failure with nothing changed.
  void Load(const std::string& name);
  // Decodes the active page into page_ (empty and OnViewerError on failure).
  void DecodeActivePage();
  // Rebuilds the picture from page_ and raises OnPageChange; nothing while
  // updating.
  void Redraw();
  void ReportError(int code);

  Area* area_;
  PageWidget* page_widget_;
  faxcodec::TUnpackerRecord* unpacker_ = nullptr;
  std::string file_name_;
  std::uint32_t num_pages_ = 0;
  std::uint32_t active_page_ = 0;
  int rotation_ = 0;
  bool scaling_ = false;
  std::uint32_t horiz_mult_ = 1, horiz_div_ = 1, vert_mult_ = 1, vert_div_ = 1;
  faxcodec::TAutoScaleMode auto_scale_mode_ = faxcodec::TAutoScaleMode::asDoubleHeight;
  Qt::CursorShape busy_cursor_ = Qt::WaitCursor;
  int update_depth_ = 0;
  faxcodec::MonoBitmap page_;  // the shown page as decoded, 1:1
  QImage picture_;
};

}  // namespace faxui
