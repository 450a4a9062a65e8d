// The serial port component TFxComPort: line settings as properties, Open,
// and the dispatcher of the open port. GUI thread only (the dispatcher it
// hands out is thread-safe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/dispatcher.h"
#include "platform/core/serial_device.h"

namespace platform {

enum TTapiMode : std::uint8_t { tmNone, tmAuto, tmOn, tmOff };
enum TDeviceLayer : std::uint8_t { dlSerial, dlWinsock };

class TFxComPort : public TComponent {
 public:
  // Defaults: ComNumber 1, Baud 19200, pNone, 8 data bits, 1 stop bit,
  // InSize and OutSize 4096, no flow options, BufferFull/BufferResume 0
  // (90% / 10% of InSize), TapiMode tmAuto, AutoOpen true, closed.
  explicit TFxComPort(TComponent* owner);
  ~TFxComPort() override;  // closes the port

  // The device to open: DeviceName when not empty, else /dev/ttyS<ComNumber-1>.
  int ComNumber() const { return com_number_; }
  void SetComNumber(int n) { com_number_ = n; }
  const std::string& DeviceName() const { return device_name_; }
  void SetDeviceName(const std::string& path) { device_name_ = path; }
  // Open on this device instead of a path (the fake device, or a line that a
  // telephony layer has opened). Used by the next Open; null clears it.
  void UseDevice(std::shared_ptr<SerialDevice> device) { device_ = std::move(device); }

  // Line properties. Written while open, they take effect at once (Baud
  // through ChangeBaud, the others through SetLine); InSize and OutSize
  // take effect at the next Open.
  std::int32_t Baud() const { return line_.baud; }
  void SetBaud(std::int32_t baud);
  TParity Parity() const { return line_.parity; }
  void SetParity(TParity parity);
  std::uint8_t DataBits() const { return line_.data_bits; }
  void SetDataBits(std::uint8_t bits);
  std::uint8_t StopBits() const { return line_.stop_bits; }
  void SetStopBits(std::uint8_t bits);
  std::size_t InSize() const { return in_size_; }
  void SetInSize(std::size_t size) { in_size_ = size; }
  std::size_t OutSize() const { return out_size_; }
  void SetOutSize(std::size_t size) { out_size_ = size; }
  // hwf* bits (dispatcher.h) and the RTS/DTR flow marks of the input ring.
  std::uint8_t HWFlowOptions() const { return hw_flow_; }
  void SetHWFlowOptions(std::uint8_t options);
  std::size_t BufferFull() const { return buffer_full_; }
  void SetBufferFull(std::size_t mark);
  std::size_t BufferResume() const { return buffer_resume_; }
  void SetBufferResume(std::size_t mark);

  TTapiMode TapiMode() const { return tapi_mode_; }
  void SetTapiMode(TTapiMode mode) { tapi_mode_ = mode; }
  // When true, ValidDispatcher opens a closed port.
  bool AutoOpen() const { return auto_open_; }
  void SetAutoOpen(bool on) { auto_open_ = on; }
  TDeviceLayer DeviceLayer() const { return device_layer_; }
  void SetDeviceLayer(TDeviceLayer layer) { device_layer_ = layer; }

  // Opens (true) or closes (false) the port. Opening an open port or
  // closing a closed one does nothing. A failed open raises the exception
  // of its code (CheckException: a missing device EInOutError with 2,
  // access denied 5, bad settings EBadArgument) and leaves the port closed.
  // Closing stops the dispatcher (its handle goes stale).
  bool Open() const { return dispatcher_ != nullptr; }
  void SetOpen(bool open);

  // The dispatcher of the open port, or null when closed.
  Dispatcher* GetDispatcher() const { return dispatcher_.get(); }

  // Listeners told, in the order added, each time the port has closed
  // (SetOpen(false)), with `destroyed` false: the dispatcher is gone and its
  // handle stale, so no trigger handler of it is running any more. The
  // port's destructor tells them once more, with `destroyed` true, after
  // closing: the port must not be used from then on (its owner may be
  // going too, with no owner notification). A listener is identified by
  // `key`; adding one with a key already present replaces it. A listener
  // may remove itself, but must not open the port.
  using CloseListener = std::function<void(bool destroyed)>;
  void AddCloseListener(const void* key, CloseListener listener);
  void RemoveCloseListener(const void* key);

 private:
  void NotifyClosed(bool destroyed);

  int com_number_ = 1;
  std::string device_name_;
  std::shared_ptr<SerialDevice> device_;
  LineSettings line_;
  std::size_t in_size_ = 4096, out_size_ = 4096;
  std::uint8_t hw_flow_ = 0;
  std::size_t buffer_full_ = 0, buffer_resume_ = 0;
  TTapiMode tapi_mode_ = tmAuto;
  bool auto_open_ = true;
  TDeviceLayer device_layer_ = dlSerial;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::vector<std::pair<const void*, CloseListener>> close_listeners_;
};

// The port's dispatcher, opening the port first when it is closed and
// AutoOpen is set. Raises EPortNotOpen (-3001) for a closed port without
// AutoOpen, and what SetOpen raises when the open fails. Never null.
Dispatcher* ValidDispatcher(TFxComPort* port);

// The first TFxComPort among `owner`'s components (in order; not searching
// deeper), or null.
TFxComPort* SearchComPort(TComponent* owner);

}  // namespace platform
