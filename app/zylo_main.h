// The control center TForm1 (single instance Form1): the program's main
// window. It holds the configuration page with the seven settings, the
// status displays, the navigation between its pages and to the other
// windows, and the state that the capture cycle and the forwarding run
// share (their handlers are methods of this window too). GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/kx_registry_variable.h"
#include "platform/core/com_port.h"
#include "platform/services/tapi_device.h"
#include "platform/smtp/smtp_client.h"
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

  // ---- the settings, all in HKEY_CURRENT_USER\Software\qVelt\ZyloSrvr\Config ----
  TKxRegistryVariable* rgPhoneNumber;   // the dial-up entry's name
  TKxRegistryVariable* rgPassword;      // the dial-up password, protected
  TKxRegistryVariable* rgUserName;      // the dial-up user name
  TKxRegistryVariable* rgModem;         // the fax modem's line name
  TKxRegistryVariable* rgEmailAddress;  // the one mailbox
  TKxRegistryVariable* rgSMTP;          // the mail host
  TKxRegistryVariable* rgToEmail;       // forward received faxes by e-mail

  // ---- components ----
  platform::TFxComPort* FxComPort1;
  platform::TFxTapiDevice* FxTapiDevice1;
  platform::TSmtpClient* SmtpCli;  // Port "smtp", CharSet "iso-8859-1"

  // ---- state shared with the capture cycle and the forwarding run ----
  std::int32_t Mode = 0;  // 0 capturing, 1 forwarding
  bool WaitForIdle = false;
  std::vector<std::string> FilesToSend;
  std::vector<std::string> Senders;  // parallel to FilesToSend
  std::string CurrentRemoteID;
  std::int32_t SenderIndex = 0;

  // Ends the program with exit code 0 (Exit, SIGTERM, SIGINT): the windows
  // are destroyed, so the record files are saved and closed, and the
  // process exits. Does not return.
  [[noreturn]] void EndProgram();

  // Writes the three lines of reMessages.
  void SetMessages(const std::string& line1, const std::string& line2, const std::string& line3);

  // Fills the dial-up entries into EntryNameComboBox (the only one becomes
  // its text; a stored rgPhoneNumber overrides, listed or not). An error of
  // the dial-up layer leaves the list empty and reports nothing.
  void FillDialUpEntries();

  // ---- handlers ----
  void FormCreate(platform::TControl* sender);
  void btnHostConfgSaveClick(platform::TControl* sender);
  // cbModem clicked or entered by the focus: the modem selection dialog,
  // then cbModem := the selected line's name.
  void cbModemSelect(platform::TControl* sender);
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
  void CreateSettings();
  void LoadSettings();
  // The protected password: read into / written from edPassword.
  void ReadPassword();
  void WritePassword();
};

// The one instance, set when the program creates it.
extern TForm1* Form1;

}  // namespace zylo
