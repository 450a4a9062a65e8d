#include "platform/services/device_selection_dialog.h"

#include <utility>

#include "platform/ui/graphic_controls.h"

namespace platform {

namespace {

DeviceSelectionDialog& InstalledDialog() {
  static DeviceSelectionDialog dialog;
  return dialog;
}

}  // namespace

int RunDeviceSelectionDialog(const std::vector<std::string>& choices, int current) {
  if (InstalledDialog()) return InstalledDialog()(choices, current);
  return ShowDeviceSelectionForm(choices, current);
}

DeviceSelectionDialog SetDeviceSelectionDialog(DeviceSelectionDialog dialog) {
  return std::exchange(InstalledDialog(), std::move(dialog));
}

TDeviceSelectionForm::TDeviceSelectionForm(const std::vector<std::string>& choices, int current)
    : TForm("TDeviceSelectionForm") {
  SetName("DeviceSelectionForm");
  SetCaption("Select Device");
  SetPosition(TPosition::poScreenCenter);
  SetBounds(0, 0, 380, 300);

  auto* heading = new TLabel(this);
  heading->SetCaption("Choose the fax modem line or a direct port:");
  heading->SetBounds(12, 10, 356, 18);

  devices_ = new TListBox(this);
  devices_->SetName("lbDevices");
  devices_->SetItems(choices);
  devices_->SetBounds(12, 32, 356, 216);
  if (current >= 0 && current < static_cast<int>(choices.size())) devices_->SetItemIndex(current);

  ok_ = new TButton(this);
  ok_->SetName("btnOK");
  ok_->SetCaption("OK");
  ok_->SetModalResult(mrOk);
  ok_->SetDefault(true);
  ok_->SetBounds(198, 260, 80, 28);

  cancel_ = new TButton(this);
  cancel_->SetName("btnCancel");
  cancel_->SetCaption("Cancel");
  cancel_->SetModalResult(mrCancel);
  cancel_->SetBounds(288, 260, 80, 28);
}

int ShowDeviceSelectionForm(const std::vector<std::string>& choices, int current) {
  TDeviceSelectionForm form(choices, current);
  form.AfterConstruction();
  return form.ShowModal() == mrOk ? form.Choice() : -1;
}

}  // namespace platform
