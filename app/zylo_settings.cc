// The control center's settings: loading them at start, Save, the dial-up
// entry list and the modem selection.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/variant_value.h"
#include "app/zylo_main.h"
#include "platform/services/data_protection.h"
#include "platform/services/dialup.h"
#include "platform/services/settings_store.h"
#include "platform/services/settings_tree.h"
#include "platform/ui/application.h"

namespace zylo {

using namespace platform;

namespace {

struct SettingDefinition {
  TKxRegistryVariable* TForm1::*member;
  const char* name;
  TVarRegistryTypes type;
};

// Every setting of the window, in its key. rgPassword's type is used for
// nothing: it is kept in a protected form of its own.
constexpr SettingDefinition kSettings[] = {
    {&TForm1::rgPhoneNumber, "rgPhoneNumber", TVarRegistryTypes::regString},
    {&TForm1::rgPassword, "rgPassword", TVarRegistryTypes::regString},
    {&TForm1::rgUserName, "rgUserName", TVarRegistryTypes::regString},
    {&TForm1::rgModem, "rgModem", TVarRegistryTypes::regString},
    {&TForm1::rgEmailAddress, "rgEmailAddress", TVarRegistryTypes::regString},
    {&TForm1::rgSMTP, "rgSMTP", TVarRegistryTypes::regString},
    {&TForm1::rgToEmail, "rgToEmail", TVarRegistryTypes::regBool},
};

// The setting's text when it exists and reads; `text` is untouched otherwise
// (a value that cannot be read has been reported by the setting).
bool ReadText(TKxRegistryVariable& setting, std::string& text) {
  if (!setting.ValueExists()) return false;
  // ReadValue leaves the variant as it was when the value does not read, and
  // a text setting reads as a text: a variant of another kind tells them apart.
  Variant value = DateTime{};
  setting.ReadValue(value);
  if (!std::holds_alternative<std::string>(value)) return false;
  text = std::get<std::string>(value);
  return true;
}

// `text` cut to at most `limit` characters (UTF-8: never inside a character).
std::string CutToCharacters(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool starts_character = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    if (starts_character && characters++ == limit) return text.substr(0, at);
  }
  return text;
}

}  // namespace

void TForm1::CreateSettings() {
  for (const SettingDefinition& d : kSettings) {
    auto* setting = new TKxRegistryVariable(this);
    setting->SetName(d.name);
    setting->SetRegBaseKey(TVarRegistryKeys::rk_HKEY_CURRENT_USER);
    setting->SetRegSubKey("Software");
    setting->SetRegCompanyName("qVelt");
    setting->SetRegApplicationName("ZyloSrvr");
    setting->SetRegStoreName("Config");
    setting->SetRegVariableName(d.name);
    setting->SetRegVariableType(d.type);
    this->*d.member = setting;
  }
}

void TForm1::FormCreate(TControl*) {
  if (TApplication* application = TApplication::Instance())
    application->OnException = [this](TControl* sender, std::exception_ptr error) { AppException(sender, error); };
  WaitForIdle = false;
  LoadSettings();
  FilesToSend.clear();
  Senders.clear();
  CurrentRemoteID.clear();
  SenderIndex = 0;
  FillDialUpEntries();
  LoadForwardingTimeLimit();
  LoadRetryPauses();
  Panel5->SetCaption(cbModem->Text());
  Panel9->SetCaption(EntryNameComboBox->Text());
}

void TForm1::LoadSettings() {
  std::string text;
  entry_name_loaded_ = false;
  if (text = EntryNameComboBox->Text(); ReadText(*rgPhoneNumber, text)) {
    EntryNameComboBox->SetText(text);
    entry_name_loaded_ = true;
  }
  ReadPassword();
  if (text = edUserName->Text(); ReadText(*rgUserName, text)) edUserName->SetText(text);
  if (text = cbModem->Text(); ReadText(*rgModem, text)) cbModem->SetText(text);
  // The mailbox and the host go to the mail client first, the fields take
  // them from there.
  if (text = SmtpCli->HdrFrom(); ReadText(*rgEmailAddress, text)) SmtpCli->SetHdrFrom(text);
  SmtpCli->SetHdrTo(SmtpCli->HdrFrom());
  edEMailAddress->SetText(SmtpCli->HdrTo());
  if (text = SmtpCli->Host(); ReadText(*rgSMTP, text)) SmtpCli->SetHost(text);
  edSMTP->SetText(SmtpCli->Host());
  if (rgSMTP->ValueExists()) reMessages->SetLine(0, "Configured!");
  if (rgToEmail->ValueExists()) {
    Variant checked = rbToEmail->Checked();
    rgToEmail->ReadValue(checked);
    if (auto on = VariantToBool(checked)) rbToEmail->SetChecked(*on);
  }
}

// The forwarding run's time limit: the DWORD "ForwardingTimeLimit" (seconds,
// at least 1) of the settings key, when an administrator has set one.
void TForm1::LoadForwardingTimeLimit() {
  SettingsAccessor settings;
  RegValue value;
  if (!settings.OpenKey("Software\\qVelt\\ZyloSrvr\\Config", false) ||
      !settings.ReadValue("ForwardingTimeLimit", value) || value.type != RegDataType::REG_DWORD ||
      !RegValueWellFormed(value))
    return;
  const std::uint32_t seconds = RegValueDword(value);
  if (seconds >= 1) forwarding_time_limit_ = std::chrono::seconds(seconds);
}

// A binary value is the protected password; a string is one kept in clear
// (the next Save protects it); anything else, or a blob that does not
// unprotect for this user, is a value that cannot be read.
void TForm1::ReadPassword() {
  if (!rgPassword->ValueExists()) return;
  RegValue stored;
  if (!rgPassword->ReadRegValue(stored)) return;
  std::string password;
  bool ok = false;
  if (stored.type == RegDataType::REG_BINARY) {
    ok = Unprotect(stored.data, password);
  } else if (stored.type == RegDataType::REG_SZ) {
    password = RegValueText(stored);
    ok = true;
  }
  WipeSecret(stored.data);
  if (ok) {
    edPassword->SetText(password);
  } else {
    rgPassword->ReportReadError();
  }
  WipeSecret(password);
}

void TForm1::WritePassword() {
  std::string password = edPassword->Text();
  std::string blob;
  const bool ok = Protect(password, blob);
  WipeSecret(password);
  if (!ok) {
    rgPassword->ReportWriteError();
    return;
  }
  rgPassword->WriteRegValue(RegBinaryValue(blob));
}

void TForm1::btnHostConfgSaveClick(TControl*) {
  rgToEmail->WriteValue(Variant(rbToEmail->Checked()));
  rgModem->WriteValue(Variant(cbModem->Text()));
  rgEmailAddress->WriteValue(Variant(edEMailAddress->Text()));
  rgPhoneNumber->WriteValue(Variant(EntryNameComboBox->Text()));
  WritePassword();
  rgUserName->WriteValue(Variant(edUserName->Text()));
  rgSMTP->WriteValue(Variant(edSMTP->Text()));
  reMessages->SetLine(0, "Configured!");
  Panel5->SetCaption(cbModem->Text());
  Panel9->SetCaption(EntryNameComboBox->Text());
}

void TForm1::FillDialUpEntries() {
  // The network manager may take seconds to list its connections: the list
  // comes from the dial-up layer's own thread and the window stays
  // responsive meanwhile.
  dial_entries_pending_ = true;
  std::weak_ptr<int> alive = alive_;
  CurrentDialUpLayer().RequestEntries([this, alive](std::uint32_t error, std::vector<std::string> entries) {
    if (!alive.lock()) return;
    dial_entries_pending_ = false;
    if (error != 0) entries.clear();
    const std::string text = EntryNameComboBox->Text();
    EntryNameComboBox->ClearItems();
    for (const std::string& entry : entries)
      EntryNameComboBox->AddItem(CutToCharacters(entry, kMaxEntryNameLength));
    EntryNameComboBox->SetText(text);
    // The stored name read at start, or what the user typed meanwhile,
    // stays; else the only entry is the one to use.
    if (entries.size() == 1 && !entry_name_loaded_ && text.empty()) {
      const std::string only = EntryNameComboBox->Items().front();
      EntryNameComboBox->SetText(only);
      if (Panel9->Caption().empty()) Panel9->SetCaption(only);
    }
  });
}

// The dialog starts on the line cbModem shows; choosing a direct port keeps
// that name, cancelling keeps everything.
void TForm1::cbModemSelect(TControl*) {
  FxTapiDevice1->SetSelectedDevice(cbModem->Text());
  FxTapiDevice1->SelectDevice();
  cbModem->SetText(FxTapiDevice1->SelectedDevice());
}

}  // namespace zylo
