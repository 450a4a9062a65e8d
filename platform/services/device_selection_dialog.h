// The modem selection dialog: a modal window listing the lines and the
// direct ports, one of which the user chooses. SelectDevice of the TAPI
// device (tapi_device.h) reaches it through a replaceable function, so tests
// answer it without a window. GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/buttons.h"
#include "platform/ui/forms.h"
#include "platform/ui/lists.h"

namespace platform {

// Shows `choices` with `current` selected (-1: none) and returns the index
// chosen, or -1 when the user cancelled or chose nothing.
using DeviceSelectionDialog = std::function<int(const std::vector<std::string>& choices, int current)>;

// The dialog SelectDevice uses: the one installed by SetDeviceSelectionDialog,
// else ShowDeviceSelectionForm.
int RunDeviceSelectionDialog(const std::vector<std::string>& choices, int current);
// Installs `dialog` (empty: back to ShowDeviceSelectionForm) and returns the
// one it replaces (empty for the form).
DeviceSelectionDialog SetDeviceSelectionDialog(DeviceSelectionDialog dialog);

// The window: caption "Select Device", the choices in a list, OK and Cancel.
class TDeviceSelectionForm : public TForm {
 public:
  TDeviceSelectionForm(const std::vector<std::string>& choices, int current);

  // The index selected in the list now; -1 when none.
  int Choice() const { return devices_->ItemIndex(); }
  TListBox* Devices() const { return devices_; }
  TButton* OkButton() const { return ok_; }
  TButton* CancelButton() const { return cancel_; }

 private:
  TListBox* devices_;
  TButton* ok_;
  TButton* cancel_;
};

// Shows a TDeviceSelectionForm modally: the selected index after OK, -1
// after Cancel or closing.
int ShowDeviceSelectionForm(const std::vector<std::string>& choices, int current);

}  // namespace platform
