// Fixtures of the fax engine tests: a temporary folder, a receive record,
// a handler endpoint that records the engine's messages, and a dispatcher on
// the fake device with a scripted modem that answers command lines.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fax/fax_types.h"
#include "fax/receive_modem.h"
#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/core/message_loop.h"
#include "platform/core/serial_device.h"
#include "tests/support/scratch_dir.h"

namespace fax_test {

// A folder under the system's temporary folder, removed at the end.
using TempDir = test_support::ScratchDir;

// One message the engine sent or posted to the handler window.
struct Event {
  std::uint32_t msg;
  std::uintptr_t wparam;
  bool operator==(const Event&) const = default;
};

// The component's hidden window as the engine sees it: records every
// message; answers the queries through the settable callbacks.
class EventWindow {
 public:
  EventWindow() {
    id_ = platform::CreateEndpoint("fxFaxHandler", [this](std::uint32_t msg, std::uintptr_t w,
                                                          std::intptr_t l) -> std::intptr_t {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back({msg, w});
      if (msg == fax::kMsgFaxName && on_name) on_name(l);
      if (msg == fax::kMsgFaxAccept) return accept ? 1 : 0;
      return 0;
    });
  }
  ~EventWindow() { platform::DestroyEndpoint(id_); }
  platform::EndpointId id() const { return id_; }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::function<void(std::intptr_t)> on_name;
  bool accept = true;

 private:
  platform::EndpointId id_ = 0;
  std::mutex mu_;
  std::vector<Event> events_;
};

// A fake device that also keeps a timeline of line changes and writes.
class TimelineDevice : public platform::FakeSerialDevice {
 public:
  struct Entry {
    std::int64_t micros;
    std::string what;  // "DTR0RTS0", "DTR1RTS1" or the bytes written
  };
  int Write(const std::uint8_t* buf, std::size_t size) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      timeline_.push_back({platform::ClockMicros(), std::string(buf, buf + size)});
    }
    return FakeSerialDevice::Write(buf, size);
  }
  int SetModemLines(bool dtr, bool rts) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      timeline_.push_back({platform::ClockMicros(), std::string("DTR") + (dtr ? "1" : "0") +
                                                        "RTS" + (rts ? "1" : "0")});
    }
    return FakeSerialDevice::SetModemLines(dtr, rts);
  }
  // The timeline with writes less than 200 ms (clock) apart joined into one
  // entry: a command queued character by character may reach the device in
  // several writes.
  std::vector<Entry> Timeline() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Entry> out;
    for (const Entry& e : timeline_) {
      const bool line_change = e.what.rfind("DTR", 0) == 0;
      if (!line_change && !out.empty() && out.back().what.rfind("DTR", 0) != 0 &&
          e.micros - last_write_ < 200'000) {
        out.back().what += e.what;
      } else {
        out.push_back(e);
      }
      if (!line_change) last_write_ = e.micros;
    }
    return out;
  }
  void ClearTimeline() {
    std::lock_guard<std::mutex> lock(mu_);
    timeline_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Entry> timeline_;
  std::int64_t last_write_ = 0;
};

// A modem on the fake device that answers by command: every command line
// (ended by CR) the port writes is recorded and answered with what `answer`
// returns for it. Quicker to set up than a script where only the answers to
// a few commands matter.
class AnsweringModem {
 public:
  using Answer = std::function<std::string(const std::string& command)>;
  explicit AnsweringModem(std::shared_ptr<platform::FakeSerialDevice> device)
      : device_(std::move(device)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~AnsweringModem() {
    stop_ = true;
    thread_.join();
  }
  void SetAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = std::move(answer);
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
  }
  // Every byte written so far, commands included.
  std::string Written() {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }

 private:
  void Run() {
    std::string line;
    while (!stop_) {
      if (!device_->WaitWritten(1, 5)) continue;
      for (std::uint8_t b : device_->TakeWritten()) {
        std::string reply;
        {
          std::lock_guard<std::mutex> lock(mu_);
          written_.push_back(static_cast<char>(b));
          if (b != '\r') {
            line.push_back(static_cast<char>(b));
            continue;
          }
          commands_.push_back(line);
          if (answer_) reply = answer_(line);
          line.clear();
        }
        if (!reply.empty()) device_->Feed(reply);
      }
    }
  }

  std::shared_ptr<platform::FakeSerialDevice> device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  Answer answer_;
  std::vector<std::string> commands_;
  std::string written_;
};

// A receive record on a dispatcher over a fake device, the clock sped up.
class EngineFixture {
 public:
  explicit EngineFixture(double clock_scale = 10.0, std::size_t in_size = 8192)
      : device_(std::make_shared<TimelineDevice>()) {
    platform::SetClockScale(clock_scale);
    platform::DispatcherOptions options;
    options.in_size = in_size;
    options.out_size = 8192;
    int error = 0;
    dispatcher_ = platform::Dispatcher::Open(device_, options, &error);
    fax::InitReceiveRecord(rec_, "", dispatcher_.get(), window_.id());
    device_->ClearTimeline();  // the port's own set-up is not the engine's
  }
  ~EngineFixture() {
    fax::DestroyReceiveRecord(rec_);
    dispatcher_.reset();
    platform::SetClockScale(1.0);
  }
  fax::TReceiveRecord& rec() { return *rec_; }
  fax::TFaxRecord& fr() { return *rec_->FaxRecord; }
  fax::TSessionData& sd() { return *rec_->SessionData; }
  platform::Dispatcher& dispatcher() { return *dispatcher_; }
  TimelineDevice& device() { return *device_; }
  std::shared_ptr<TimelineDevice> device_ptr() { return device_; }
  EventWindow& window() { return window_; }
  // Feeds bytes "from the line" and waits until the port has them unread.
  void Feed(const std::string& bytes) {
    const std::size_t before = dispatcher_->InBuffUsed();
    device_->Feed(bytes);
    for (int i = 0; i < 2000 && dispatcher_->InBuffUsed() < before + bytes.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  EventWindow window_;
  std::shared_ptr<TimelineDevice> device_;
  std::unique_ptr<platform::Dispatcher> dispatcher_;
  std::unique_ptr<fax::TReceiveRecord> rec_;
};

}  // namespace fax_test
