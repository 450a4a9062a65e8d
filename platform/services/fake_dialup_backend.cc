#include "platform/services/fake_dialup_backend.h"

namespace platform {

using std::chrono::milliseconds;

namespace {
constexpr milliseconds kStepPause{10};
}  // namespace

std::vector<FakeDialStep> FakeDialUpBackend::Connects() {
  return {{milliseconds(0), kDialStateConnecting, 0}, {kStepPause, RASCS_Connected, 0}};
}

std::vector<FakeDialStep> FakeDialUpBackend::Busy() {
  return {{milliseconds(0), kDialStateConnecting, 0}, {kStepPause, kDialStateConnecting, kDialErrBusy}};
}

std::vector<FakeDialStep> FakeDialUpBackend::WrongPassword() {
  return {{milliseconds(0), kDialStateConnecting, 0},
          {kStepPause, kDialStateConnecting, kDialErrAuthentication}};
}

std::vector<FakeDialStep> FakeDialUpBackend::NoAnswer(milliseconds ring_time) {
  return {{milliseconds(0), kDialStateConnecting, 0}, {ring_time, kDialStateConnecting, kDialErrNoAnswer}};
}

std::vector<FakeDialStep> FakeDialUpBackend::DroppedLater(milliseconds after) {
  return {{milliseconds(0), kDialStateConnecting, 0},
          {kStepPause, RASCS_Connected, 0},
          {after, RASCS_Disconnected, kDialErrDropped}};
}

void FakeDialUpBackend::AddEntry(const std::string& name, std::vector<FakeDialStep> script, bool connected) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!entries_.count(name)) order_.push_back(name);
  entries_[name] = Entry{std::move(script), connected};
}

void FakeDialUpBackend::SetListError(std::uint32_t error) {
  std::lock_guard<std::mutex> lock(mu_);
  list_error_ = error;
}

std::vector<RasDialParams> FakeDialUpBackend::Dials() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dials_;
}

std::vector<std::string> FakeDialUpBackend::HangUps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hang_ups_;
}

int FakeDialUpBackend::RunningDials() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

std::uint32_t FakeDialUpBackend::ListEntries(std::vector<std::string>* names) {
  std::lock_guard<std::mutex> lock(mu_);
  if (list_error_) return list_error_;
  names->insert(names->end(), order_.begin(), order_.end());
  return 0;
}

std::uint32_t FakeDialUpBackend::ListConnected(std::vector<std::string>* names) {
  std::lock_guard<std::mutex> lock(mu_);
  if (list_error_) return list_error_;
  for (const std::string& name : order_) {
    if (entries_.at(name).connected) names->push_back(name);
  }
  return 0;
}

void FakeDialUpBackend::Connect(const RasDialParams& params, DialProgress& progress) {
  std::vector<FakeDialStep> script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    dials_.push_back(params);
    ++running_;
    auto it = entries_.find(params.szEntryName);
    if (it != entries_.end()) script = it->second.script;
  }
  for (const FakeDialStep& step : script) {
    if (!progress.Wait(step.delay)) break;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Entry& entry = entries_[params.szEntryName];
      if (step.state == RASCS_Connected && step.error == 0) entry.connected = true;
      if (step.state == RASCS_Disconnected) entry.connected = false;
    }
    progress.Report(step.state, step.error);
  }
  std::lock_guard<std::mutex> lock(mu_);
  --running_;
}

std::uint32_t FakeDialUpBackend::Disconnect(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mu_);
  hang_ups_.push_back(entry);
  auto it = entries_.find(entry);
  if (it != entries_.end()) it->second.connected = false;
  return 0;
}

}  // namespace platform
