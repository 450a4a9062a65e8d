// The help window TfrmHelp (single instance frmHelp): the program's user
// documentation in five tabbed pages, "Overview", "Configure", "Logging And
// Storing", "Contacting Us" and "License", each a read-only rich text that
// scrolls both ways and does not wrap. The texts are resources compiled into
// the program (app/help/*.html); "Contacting Us" and "License" are supplied
// by whoever distributes it, who replaces those two files.
//
// Created hidden at program start, shown (not modally) by the Help buttons
// of the control center and the record windows; closing only hides it, so
// each showing keeps the tab and the scroll positions of the one before.
// GUI thread only.
#pragma once

#include "platform/ui/edits.h"
#include "platform/ui/forms.h"
#include "platform/ui/page_control.h"

namespace zylo {

class TfrmHelp : public platform::TForm {
 public:
  static constexpr int kPageCount = 5;

  // Builds the window, maximised (808 by 608 before that), with every text
  // loaded from its resource.
  TfrmHelp();

  platform::TPageControl& PageControl() const { return *pages_; }
  // The text of page `index` (0..kPageCount-1).
  platform::TRichEdit& PageText(int index) const { return *texts_[index]; }

 private:
  platform::TPageControl* pages_;
  platform::TRichEdit* texts_[kPageCount] = {};
};

// The one instance, set by whoever creates the window.
extern TfrmHelp* frmHelp;

}  // namespace zylo
