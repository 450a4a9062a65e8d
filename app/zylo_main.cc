#include "app/zylo_main.h"

#include "app/fax_view.h"
#include "app/help.h"
#include "app/inlogs.h"
#include "app/outlogs.h"
#include "app/sque.h"
#include "platform/ui/application.h"

namespace zylo {

using namespace platform;

TForm1* Form1 = nullptr;

namespace {

constexpr int kColumnWidth = 176;
constexpr int kButtonHeight = 27;

TLabel* AddLabel(TWinControl* parent, const std::string& caption, int left, int top, bool bold = false) {
  auto* label = new TLabel(parent);
  if (bold) label->SetFont("MS Sans Serif", 13, true);
  label->SetBounds(left, top, 0, 0);
  label->SetCaption(caption);  // sizes the label to its text
  return label;
}

TBitBtn* AddColumnButton(TWinControl* parent, const std::string& name, const std::string& caption, int top) {
  auto* button = new TBitBtn(parent);
  button->SetName(name);
  button->SetCaption(caption);
  button->SetBounds(12, top, kColumnWidth - 24, kButtonHeight);
  return button;
}

// A status panel under its heading label.
TPanel* AddStatusPanel(TWinControl* parent, const std::string& name, const std::string& heading, int top) {
  AddLabel(parent, heading, 24, top);
  auto* panel = new TPanel(parent);
  panel->SetName(name);
  panel->SetBevelOuter(TBevelCut::bvLowered);
  panel->SetBounds(24, top + 18, 380, 34);
  panel->SetFont("MS Sans Serif", 16, true);
  return panel;
}

template <class Control>
Control* AddField(TWinControl* parent, const std::string& name, const std::string& label, int top) {
  TLabel* caption = AddLabel(parent, label, 14, top + 4);
  auto* control = new Control(parent);
  caption->SetFocusControl(control);
  control->SetName(name);
  control->SetBounds(214, top, 210, 23);
  return control;
}

// A read-only text of three lines above its button.
TButton* AddLogEntry(TWinControl* parent, const std::vector<std::string>& lines, const std::string& name,
                     const std::string& caption, int top) {
  auto* text = new TRichEdit(parent);
  text->SetReadOnly(true);
  text->SetWordWrap(false);
  text->SetScrollBars(TScrollStyle::ssNone);
  text->SetTabStop(false);
  text->SetLines(lines);
  text->SetBounds(24, top, 200, 56);
  auto* button = new TButton(parent);
  button->SetName(name);
  button->SetCaption(caption);
  button->SetBounds(24, top + 62, 200, kButtonHeight);
  return button;
}

}  // namespace

TForm1::TForm1() : TForm("TForm1") {
  SetName("Form1");
  SetCaption("Quor Vantis Server 1.0");
  SetBounds(120, 80, 660, 430);
  BuildControlColumn();
  PageControl = new TPageControl(this);
  PageControl->SetName("PageControl");
  PageControl->SetAlign(TAlign::alClient);
  PageControl->SetTabsVisible(false);
  BuildMainPage();
  BuildConfigurePage();
  BuildLogPage();
  PageControl->SetActivePage(TabMain);

  FxComPort1 = new TFxComPort(this);
  FxComPort1->SetName("FxComPort1");
  FxTapiDevice1 = new TFxTapiDevice(this);
  FxTapiDevice1->SetName("FxTapiDevice1");
  FxTapiDevice1->SetComPort(FxComPort1);
  FxTapiDevice1->SetShowTapiDevices(true);
  FxTapiDevice1->SetShowPorts(true);
  FxTapiDevice1->SetEnableVoice(false);
  SmtpCli = new TSmtpClient(this);
  SmtpCli->SetName("SmtpCli");
  SmtpCli->SetPort("smtp");
  SmtpCli->SetCharSet("iso-8859-1");
  SetUpCaptureComponents();
  SetUpForwarding();

  // The settings components hook this window's close notification as they
  // are made, so the window's own handler is in place first.
  OnClose = [](TControl*, TCloseAction&) {};
  CreateSettings();
  OnCreate = [this](TControl* sender) { FormCreate(sender); };
}

TForm1::~TForm1() = default;

void TForm1::BuildControlColumn() {
  auto* column = new TPanel(this);
  column->SetName("PanelControlCenter");
  column->SetAlign(TAlign::alLeft);
  column->SetBounds(0, 0, kColumnWidth, 0);
  AddLabel(column, "Control Center", 12, 10, true);
  BitBtnBegFax = AddColumnButton(column, "BitBtnBegFax", "Begin Fax Capture", 34);
  BitBtnEndFax = AddColumnButton(column, "BitBtnEndFax", "End Fax Capture", 34 + kButtonHeight + 4);
  BitBtnEndFax->SetEnabled(false);
  BitBtnMainScreen = AddColumnButton(column, "BitBtnMainScreen", "Main Screen", 112);
  BitBtnTransLog = AddColumnButton(column, "BitBtnTransLog", "Transaction Logs", 112 + kButtonHeight + 4);
  BitBtnConfigure = AddColumnButton(column, "BitBtnConfigure", "Configure", 112 + 2 * (kButtonHeight + 4));
  BitBtn1 = AddColumnButton(column, "BitBtn1", "Exit", 222);
  BitBtn2 = AddColumnButton(column, "BitBtn2", "Help", 222 + kButtonHeight + 4);
  AddLabel(column, "Messages:", 12, 290);
  reMessages = new TRichEdit(column);
  reMessages->SetName("reMessages");
  reMessages->SetReadOnly(true);
  reMessages->SetWordWrap(false);
  reMessages->SetScrollBars(TScrollStyle::ssNone);
  reMessages->SetTabStop(false);
  reMessages->SetBounds(12, 308, kColumnWidth - 24, 58);
  SetMessages("Not Configured", "Not Ready", "Idle");

  BitBtnMainScreen->OnClick = [this](TControl* s) { BitBtnMainScreenClick(s); };
  BitBtnTransLog->OnClick = [this](TControl* s) { BitBtnTransLogClick(s); };
  BitBtnConfigure->OnClick = [this](TControl* s) { BitBtnConfigureClick(s); };
  BitBtn1->OnClick = [this](TControl* s) { BitBtn1Click(s); };
  BitBtn2->OnClick = [this](TControl* s) { BitBtn2Click(s); };
}

void TForm1::BuildMainPage() {
  TabMain = new TTabSheet(PageControl);
  TabMain->SetName("TabMain");
  auto* heading = new TPanel(TabMain);
  heading->SetName("PanelSystemInformation");
  heading->SetCaption("System Information");
  heading->SetFont("MS Sans Serif", 16, true);
  heading->SetBounds(24, 16, 380, 30);
  Panel10 = AddStatusPanel(TabMain, "Panel10", "Status", 64);
  Panel10->SetCaption("Idle");
  Panel5 = AddStatusPanel(TabMain, "Panel5", "Selected Fax Modem ", 134);
  Panel9 = AddStatusPanel(TabMain, "Panel9", "Internet Connection", 204);
}

void TForm1::BuildConfigurePage() {
  TabConfigure = new TTabSheet(PageControl);
  TabConfigure->SetName("TabConfigure");
  auto* email = new TGroupBox(TabConfigure);
  email->SetName("GroupBoxEmail");
  email->SetCaption("Email Information");
  email->SetBounds(16, 10, 440, 172);
  EntryNameComboBox = AddField<TComboBox>(email, "EntryNameComboBox", "Email Connect:", 24);
  EntryNameComboBox->SetStyle(TComboBoxStyle::csDropDown);
  edUserName = AddField<TEdit>(email, "edUserName", "User name:", 52);
  edPassword = AddField<TEdit>(email, "edPassword", "Password:", 80);
  edPassword->SetPasswordChar('*');
  edEMailAddress = AddField<TEdit>(email, "edEMailAddress", "eMail address:", 108);
  edSMTP = AddField<TEdit>(email, "edSMTP", "eMail Host:", 136);

  auto* fax = new TGroupBox(TabConfigure);
  fax->SetName("GroupBoxFax");
  fax->SetCaption("Fax Information");
  fax->SetBounds(16, 190, 440, 90);
  cbModem = AddField<TEdit>(fax, "cbModem", "Fax Modem:", 24);
  cbModem->SetReadOnly(true);
  rbToEmail = AddField<TCheckBox>(fax, "rbToEmail", "Forward Fax To Email Address:", 54);
  rbToEmail->SetChecked(true);
  cbModem->OnClick = [this](TControl* s) {
    if (!cbModem->EnteredByClick()) cbModemSelect(s);  // the entry opened it already
  };
  cbModem->OnEnter = [this](TControl* s) { cbModemSelect(s); };

  btnHostConfgSave = new TButton(TabConfigure);
  btnHostConfgSave->SetName("btnHostConfgSave");
  btnHostConfgSave->SetCaption("Save");
  btnHostConfgSave->SetBounds(16, 292, 100, kButtonHeight);
  btnHostConfgSave->OnClick = [this](TControl* s) { btnHostConfgSaveClick(s); };
}

void TForm1::BuildLogPage() {
  TabLog = new TTabSheet(PageControl);
  TabLog->SetName("TabLog");
  btnSendQue = AddLogEntry(TabLog, {"To view the email faxes ", "waiting to be sent please ", "click on the button below."},
                           "btnSendQue", "View The Send Que", 12);
  Button1 = AddLogEntry(TabLog, {"To view a log of all", "incoming calls, please ", "click on the button below."},
                        "Button1", "All Incoming Calls", 118);
  Button2 = AddLogEntry(TabLog, {"To view a log of all", "outgoing calls, please ", "click on the button below."},
                        "Button2", "Sent Email Log", 224);
  btnSendQue->OnClick = [this](TControl* s) { btnSendQueClick(s); };
  Button1->OnClick = [this](TControl* s) { Button1Click(s); };
  Button2->OnClick = [this](TControl* s) { Button2Click(s); };
}

void TForm1::SetMessages(const std::string& line1, const std::string& line2, const std::string& line3) {
  // While capture waits with a failed run's retry to come, the third line
  // says when it comes.
  const bool retry_shown = pending_retry_ && capture_begun_ && line3 == "Idle.";
  reMessages->SetLines({line1, line2, retry_shown ? next_try_text_ : line3});
}

void TForm1::BitBtnMainScreenClick(TControl*) { PageControl->SetActivePage(TabMain); }
void TForm1::BitBtnConfigureClick(TControl*) { PageControl->SetActivePage(TabConfigure); }
void TForm1::BitBtnTransLogClick(TControl*) { PageControl->SetActivePage(TabLog); }
void TForm1::BitBtn1Click(TControl*) { EndProgram(); }

namespace {
void ShowWindow(TForm* window) {
  if (window) window->Show();
}
}  // namespace

void TForm1::BitBtn2Click(TControl*) { ShowWindow(frmHelp); }
void TForm1::btnSendQueClick(TControl*) { ShowWindow(FrmSQue); }
void TForm1::Button1Click(TControl*) { ShowWindow(vIncoming); }
void TForm1::Button2Click(TControl*) { ShowWindow(VOutCalls); }

}  // namespace zylo
