#include "platform/core/com_port.h"

#include <algorithm>

#include "platform/base/fx_exceptions.h"

namespace platform {

TFxComPort::TFxComPort(TComponent* owner) : TComponent(owner) {}

TFxComPort::~TFxComPort() {
  dispatcher_.reset();
  NotifyClosed(true);
  close_listeners_.clear();
}

void TFxComPort::AddCloseListener(const void* key, CloseListener listener) {
  for (auto& [k, l] : close_listeners_) {
    if (k == key) {
      l = std::move(listener);
      return;
    }
  }
  close_listeners_.emplace_back(key, std::move(listener));
}

void TFxComPort::RemoveCloseListener(const void* key) {
  std::erase_if(close_listeners_, [key](const auto& entry) { return entry.first == key; });
}

void TFxComPort::NotifyClosed(bool destroyed) {
  // A listener may remove itself (or others) meanwhile: call from a copy,
  // skipping those that are gone.
  const auto listeners = close_listeners_;
  for (const auto& [key, listener] : listeners) {
    const bool still_there = std::any_of(close_listeners_.begin(), close_listeners_.end(),
                                         [k = key](const auto& entry) { return entry.first == k; });
    if (still_there && listener) listener(destroyed);
  }
}

void TFxComPort::SetBaud(std::int32_t baud) {
  line_.baud = baud;
  if (dispatcher_) CheckException(dispatcher_->ChangeBaud(baud));
}

void TFxComPort::SetParity(TParity parity) {
  line_.parity = parity;
  if (dispatcher_) CheckException(dispatcher_->SetLine(line_));
}

void TFxComPort::SetDataBits(std::uint8_t bits) {
  line_.data_bits = bits;
  if (dispatcher_) CheckException(dispatcher_->SetLine(line_));
}

void TFxComPort::SetStopBits(std::uint8_t bits) {
  line_.stop_bits = bits;
  if (dispatcher_) CheckException(dispatcher_->SetLine(line_));
}

void TFxComPort::SetHWFlowOptions(std::uint8_t options) {
  hw_flow_ = options;
  if (dispatcher_) CheckException(dispatcher_->HWFlowEnable(buffer_full_, buffer_resume_, options));
}

// HWFlowEnable refuses a resume mark at or above the full mark, so the order of changes matters on
// an open port. With InSize 4096 and both marks 0, a full mark of 400 is refused because resume is
// still 409; set resume to 100 first.
void TFxComPort::SetBufferFull(std::size_t mark) {
  buffer_full_ = mark;
  if (dispatcher_) CheckException(dispatcher_->HWFlowEnable(buffer_full_, buffer_resume_, hw_flow_));
}

void TFxComPort::SetBufferResume(std::size_t mark) {
  buffer_resume_ = mark;
  if (dispatcher_) CheckException(dispatcher_->HWFlowEnable(buffer_full_, buffer_resume_, hw_flow_));
}

void TFxComPort::SetOpen(bool open) {
  if (open == Open()) return;
  if (!open) {
    dispatcher_.reset();
    NotifyClosed(false);
    return;
  }
  std::shared_ptr<SerialDevice> device = device_;
  int error = 0;
  if (!device) {
    const std::string path =
        !device_name_.empty() ? device_name_ : "/dev/ttyS" + std::to_string(com_number_ - 1);
    device = OpenTtyDevice(path, &error);
    if (!device) CheckException(error);
  }
  DispatcherOptions options;
  options.in_size = in_size_;
  options.out_size = out_size_;
  options.line = line_;
  options.hw_flow = hw_flow_;
  options.buffer_full = buffer_full_;
  options.buffer_resume = buffer_resume_;
  dispatcher_ = Dispatcher::Open(std::move(device), options, &error);
  if (!dispatcher_) CheckException(error < 0 ? error : kErrBadArgument);
}

Dispatcher* ValidDispatcher(TFxComPort* port) {
  if (!port) CheckException(-1005);
  if (!port->Open() && port->AutoOpen()) port->SetOpen(true);
  if (!port->Open()) CheckException(kErrPortNotOpen);
  return port->GetDispatcher();
}

TFxComPort* SearchComPort(TComponent* owner) {
  if (!owner) return nullptr;
  for (TComponent* c : owner->Components()) {
    if (auto* port = dynamic_cast<TFxComPort*>(c)) return port;
  }
  return nullptr;
}

}  // namespace platform
