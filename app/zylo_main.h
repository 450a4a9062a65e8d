// The control center TForm1 (single instance Form1): the program's main
// window. It holds the configuration page with the seven settings, the
// status displays, the navigation between its pages and to the other
// windows, and the state that the capture cycle and the forwarding run
// share (their handlers are methods of this window too). GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/buttons.h"
#include "platform/ui/containers.h"
#include "platform/ui/edits.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphic_controls.h"
#include "platform/ui/lists.h"
#include "platform/ui/page_control.h"

namespace zylo {

class TForm1 : public platform::TForm {
 public:
  // Builds the window and its controls; OnCreate is FormCreate.
  TForm1();
  ~TForm1() override;

  // ---- the "Control Center" column ----
  platform::TBitBtn* BitBtnBegFax;      // "Begin Fax Capture"
  platform::TBitBtn* BitBtnEndFax;      // "End Fax Capture", disabled at start
  platform::TBitBtn* BitBtnMainScreen;  // "Main Screen"
  platform::TBitBtn* BitBtnTransLog;    // "Transaction Logs"
  platform::TBitBtn* BitBtnConfigure;   // "Configure"
  platform::TBitBtn* BitBtn1;           // "Exit"
  platform::TBitBtn* BitBtn2;           // "Help"
  platform::TRichEdit* reMessages;      // three read-only status lines

  // ---- the pages (tabs hidden: pages change only through the buttons) ----
  platform::TPageControl* PageControl;
  platform::TTabSheet* TabMain;
  platform::TTabSheet* TabConfigure;
  platform::TTabSheet* TabLog;

  // TabMain
  platform::TPanel* Panel10;  // the status line, "Idle" at start
  platform::TPanel* Panel5;   // the selected fax modem
  platform::TPanel* Panel9;   // the Internet connection (dial-up entry)

  // TabConfigure
  platform::TComboBox* EntryNameComboBox;  // dial-up entry, editable
  platform::TEdit* edUserName;
  platform::TEdit* edPassword;  // shown as '*'
  platform::TEdit* edEMailAddress;
  platform::TEdit* edSMTP;
  platform::TEdit* cbModem;       // read-only; opens the modem selection
  platform::TCheckBox* rbToEmail;  // "Forward Fax To Email Address:", checked
  platform::TButton* btnHostConfgSave;  // "Save"

  // TabLog
  platform::TButton* btnSendQue;  // "View The Send Que"
  platform::TButton* Button1;     // "All Incoming Calls"
  platform::TButton* Button2;     // "Sent Email Log"

  // ---- state shared with the capture cycle and the forwarding run ----
  std::int32_t Mode = 0;  // 0 capturing, 1 forwarding
  bool WaitForIdle = false;
  std::vector<std::string> FilesToSend;
  std::vector<std::string> Senders;  // parallel to FilesToSend
  std::string CurrentRemoteID;
  std::int32_t SenderIndex = 0;

  // Writes the three lines of reMessages.
  void SetMessages(const std::string& line1, const std::string& line2, const std::string& line3);

  // ---- handlers ----
  void FormCreate(platform::TControl* sender);
  void BitBtnMainScreenClick(platform::TControl* sender);
  void BitBtnTransLogClick(platform::TControl* sender);
  void BitBtnConfigureClick(platform::TControl* sender);
  void BitBtn1Click(platform::TControl* sender);  // Exit
  void BitBtn2Click(platform::TControl* sender);  // Help
  void btnSendQueClick(platform::TControl* sender);
  void Button1Click(platform::TControl* sender);
  void Button2Click(platform::TControl* sender);

 private:
  void BuildControlColumn();
  void BuildMainPage();
  void BuildConfigurePage();
  void BuildLogPage();
};

// The one instance, set when the program creates it.
extern TForm1* Form1;

}  // namespace zylo
