// TFxTapiDevice: the modem selection and the line's passthrough call, in
// place of a telephony service. A "line" is a modem of the machine under a
// stable name (modem_lines.h); a "direct port" is COM n, /dev/ttyS(n-1).
// The selection dialog offers both; a passthrough call opens the selected
// line's device on the component's port. GUI thread only.
//
// SelectedDevice that names no line found now (an empty one included, or a
// stored name whose modem is gone) makes OpenPassthrough fail, as a line
// that is unavailable does; the capture cycle then tries again every second.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/core/com_port.h"
#include "platform/core/component.h"
#include "platform/services/modem_lines.h"

namespace platform {

using TTapiEvent = std::function<void(TComponent* sender)>;

class TFxTapiDevice : public TComponent {
 public:
  // Defaults: no port, ShowTapiDevices and ShowPorts true, EnableVoice
  // false, SelectedDevice empty, nothing open.
  explicit TFxTapiDevice(TComponent* owner);

  // The port the line's device is opened on (not owned). Cleared when the
  // port, owned by the same owner, is freed.
  TFxComPort* ComPort() const { return port_; }
  void SetComPort(TFxComPort* port) { port_ = port; }
  // Whether the selection dialog lists the lines / the direct ports.
  bool ShowTapiDevices() const { return show_tapi_devices_; }
  void SetShowTapiDevices(bool show) { show_tapi_devices_ = show; }
  bool ShowPorts() const { return show_ports_; }
  void SetShowPorts(bool show) { show_ports_ = show; }
  // Kept for the forms that set it; no voice calls are made either way.
  bool EnableVoice() const { return enable_voice_; }
  void SetEnableVoice(bool enable) { enable_voice_ = enable; }
  // The name of the line OpenPassthrough opens.
  const std::string& SelectedDevice() const { return selected_device_; }
  void SetSelectedDevice(const std::string& name) { selected_device_ = name; }

  // Runs the modal selection dialog (device_selection_dialog.h) over the
  // lines, then the direct ports as "Direct to COM n", with the current
  // choice selected: the port's COM n when its TapiMode is tmOff, else the
  // line named SelectedDevice. A line chosen: the port's TapiMode := tmAuto
  // and SelectedDevice := the line's name. A direct port chosen: TapiMode :=
  // tmOff and ComNumber := n, SelectedDevice unchanged. Returns true when
  // something was chosen, false (nothing changed) when cancelled.
  bool SelectDevice();

  // Opens the device of the line named SelectedDevice on ComPort and raises
  // OnTapiPortOpen before returning true. Returns false, with nothing opened
  // and no event, when there is no port, the port is open already, no line
  // of that name is found, or its device cannot be opened. Never throws for
  // those; what OnTapiPortOpen throws passes through, the port left open
  // for CancelCall.
  bool OpenPassthrough();

  // Closes the port when OpenPassthrough opened it and then raises
  // OnTapiPortClose; a port opened otherwise is left alone. Returns true.
  bool CancelCall();

  // Raised with this component as the sender.
  TTapiEvent OnTapiPortOpen;
  TTapiEvent OnTapiPortClose;

  // Where lines and ports are looked for (tests point at a tree of their own).
  void SetScanRoots(DeviceScanRoots roots) { roots_ = std::move(roots); }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TFxComPort* port_ = nullptr;
  bool show_tapi_devices_ = true;
  bool show_ports_ = true;
  bool enable_voice_ = false;
  std::string selected_device_;
  bool port_opened_ = false;  // the port is open because OpenPassthrough opened it
  DeviceScanRoots roots_;
};

}  // namespace platform
