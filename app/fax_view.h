// The fax viewer window TViewForm (single instance ViewForm): shows one
// fax file page by page with zoom, rotation, printing and printer set-up.
// Created hidden at program start; the record windows call OpenFaxFile and
// then show it. The window may also open a command-line file on every show
// (SetCommandLineFile) and takes a file dropped onto the viewer.
//
// The zoom the operator chose is ZoomPercent: the buttons step it through
// multiples of 25 from 25 to 400 (beyond: a beep and no change), the zoom
// combo sets any value, clamped to 25..400. The buttons and the file
// operations never write the texts of the two combos; each keeps what was
// last picked or typed. GUI thread only.
#pragma once

#include <string>

#include "faxui/fax_printer.h"
#include "faxui/fax_printer_status.h"
#include "faxui/fax_viewer.h"
#include "platform/ui/containers.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphic_controls.h"
#include "platform/ui/lists.h"

namespace zylo {

class TViewForm : public platform::TForm {
 public:
  TViewForm();

  // Loads `file_name` at 1:1 and captions its first page ("  Viewing page 1
  // of N in NAME"). A file that cannot be loaded empties the viewer and
  // shows the error box "Error opening fax file NAME"; the caption keeps
  // what it showed. An empty name unloads the viewer without a message.
  // The file already shown stays on its page (the caption names page 1).
  void OpenFaxFile(const std::string& file_name);
  // Unloads the viewer and redraws it empty.
  void ClearViewer();
  // Zooms to `percent` (nothing when it is the zoom already): 100 turns
  // the viewer's scaling off, any other value scales by percent/100.
  void SetZoom(int percent);
  int ZoomPercent() const { return zoom_percent_; }

  // From this call on, every show of the window (from hidden to shown)
  // opens `path`, after whatever the caller opened. The program passes its
  // first command-line argument, resolved against the folder it was
  // started in; without the call, showing opens nothing.
  void SetCommandLineFile(const std::string& path);

  // ---- handlers ----
  void FormCreate(platform::TControl* sender);
  void FormShow(platform::TControl* sender);
  void PrevClick(platform::TControl* sender);
  void NextClick(platform::TControl* sender);
  void SpeedButton3Click(platform::TControl* sender);  // zoom in
  void SpeedButton5Click(platform::TControl* sender);  // zoom out
  void PercentComboChange(platform::TControl* sender);
  void RotateComboChange(platform::TControl* sender);
  void SpeedButton7Click(platform::TControl* sender);  // printer set-up
  void SpeedButton6Click(platform::TControl* sender);  // print
  void SpeedButton4Click(platform::TControl* sender);  // close
  void FaxViewerPageChange(platform::TControl* sender);
  void FaxViewerViewerError(platform::TControl* sender, int error_code);
  void FaxViewerDropFile(platform::TControl* sender);

  // ---- controls and components (owned by the form) ----
  platform::TPanel* StatusPanel;
  platform::TSpeedButton* SpeedButton1;  // "Prev"
  platform::TSpeedButton* SpeedButton2;  // "Next"
  platform::TSpeedButton* SpeedButton3;  // zoom in
  platform::TPanel* Panel2;              // "+ Zoom -"
  platform::TSpeedButton* SpeedButton5;  // zoom out
  platform::TComboBox* PercentCombo;
  platform::TPanel* Panel1;              // "Rotate:"
  platform::TComboBox* RotateCombo;
  platform::TSpeedButton* SpeedButton7;  // "Setup"
  platform::TSpeedButton* SpeedButton6;  // "Print"
  platform::TSpeedButton* SpeedButton4;  // "Close"
  faxui::TFxFaxViewer* FaxViewer;
  faxui::TFxFaxPrinter* FaxPrinter;
  faxui::TFxFaxPrinterStatus* PrinterStatus;

 private:
  // "  Viewing page PAGE of NumPages in FileName" of the viewer.
  void CaptionPage(std::uint32_t page);

  int zoom_percent_ = 100;
  bool has_command_line_file_ = false;
  std::string command_line_file_;
};

// The one instance, set when the program creates it.
extern TViewForm* ViewForm;

}  // namespace zylo
