#include "platform/services/tapi_device.h"

#include <memory>

#include "platform/core/serial_device.h"
#include "platform/services/device_selection_dialog.h"

namespace platform {

namespace {

std::string DirectPortText(int com_number) { return "Direct to COM " + std::to_string(com_number); }

}  // namespace

TFxTapiDevice::TFxTapiDevice(TComponent* owner) : TComponent(owner) {}

bool TFxTapiDevice::SelectDevice() {
  // One row per choice: a line (its name) or a direct port (its number).
  struct Choice {
    std::string line;
    int com_number = 0;
  };
  std::vector<Choice> rows;
  std::vector<std::string> texts;
  if (show_tapi_devices_) {
    for (ModemLine& line : ScanModemLines(roots_)) {
      texts.push_back(line.name);
      rows.push_back({std::move(line.name), 0});
    }
  }
  if (show_ports_) {
    for (int n : ScanDirectPorts(roots_)) {
      texts.push_back(DirectPortText(n));
      rows.push_back({"", n});
    }
  }

  const bool direct = port_ && port_->TapiMode() == tmOff;
  int current = -1;
  for (int i = 0; i < static_cast<int>(rows.size()) && current < 0; ++i) {
    const Choice& row = rows[static_cast<std::size_t>(i)];
    if (direct ? row.com_number == port_->ComNumber() : row.com_number == 0 && row.line == selected_device_)
      current = i;
  }

  const int chosen = RunDeviceSelectionDialog(texts, current);
  if (chosen < 0 || chosen >= static_cast<int>(rows.size())) return false;
  const Choice& row = rows[static_cast<std::size_t>(chosen)];
  if (row.com_number == 0) {
    selected_device_ = row.line;
    if (port_) port_->SetTapiMode(tmAuto);
  } else if (port_) {
    port_->SetTapiMode(tmOff);
    port_->SetComNumber(row.com_number);
  }
  return true;
}

bool TFxTapiDevice::OpenPassthrough() {
  if (!port_ || port_->Open() || selected_device_.empty()) return false;
  std::string device_path;
  for (const ModemLine& line : ScanModemLines(roots_)) {
    if (line.name == selected_device_) {
      device_path = line.device;
      break;
    }
  }
  if (device_path.empty()) return false;

  int error = 0;
  std::shared_ptr<SerialDevice> device = OpenTtyDevice(device_path, &error);
  if (!device) return false;
  port_->UseDevice(std::move(device));
  try {
    port_->SetOpen(true);
  } catch (...) {
    // The port raises the fax pack's exceptions for a failed open; here a
    // failure is the result, not an exception.
    port_->UseDevice(nullptr);
    return false;
  }
  port_opened_ = true;
  if (OnTapiPortOpen) OnTapiPortOpen(this);
  return true;
}

bool TFxTapiDevice::CancelCall() {
  if (!port_opened_) return true;
  port_opened_ = false;
  if (port_) {
    port_->SetOpen(false);
    port_->UseDevice(nullptr);  // a later direct open uses the port's own device again
  }
  if (OnTapiPortClose) OnTapiPortClose(this);
  return true;
}

void TFxTapiDevice::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == port_) {
    port_ = nullptr;
    port_opened_ = false;
  }
}

}  // namespace platform
