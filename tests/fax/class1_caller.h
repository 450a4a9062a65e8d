// A Class 1 fax modem with a calling fax machine behind it, on the fake
// serial device: it answers the engine's AT commands and HDLC frames as a
// T.31 modem does and plays the caller's side of a T.30 call (TSI, DCS,
// training, pages, post-page commands, DCN). Knobs and a hook let a test
// change what the caller does or make the modem fall silent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/serial_device.h"

namespace faxtest {

constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;

// Page data as the modem delivers it: DLE doubled, DLE ETX at the end.
inline std::string Stuffed(const std::string& data, bool end = true) {
  std::string out;
  for (char c : data) {
    out += c;
    if (c == kDle) out += kDle;
  }
  if (end) out += std::string{kDle, kEtx};
  return out;
}

// A received frame as the modem delivers it after "AT+FRH=3".
inline std::string Frame(std::uint8_t fcf, const std::string& fif, bool final) {
  std::string body;
  body += static_cast<char>(0xFF);
  body += static_cast<char>(final ? 0x13 : 0x03);
  body += static_cast<char>(fcf);
  body += fif;
  return "\r\nCONNECT\r\n" + Stuffed(body) + "\r\nOK\r\n";
}

// The caller's TSI: the identifier reversed behind blank padding.
inline std::string Tsi(const std::string& id) {
  std::string fif(20, ' ');
  for (std::size_t i = 0; i < id.size() && i < 20; ++i) fif[19 - i] = id[i];
  return Frame(0x43, fif, false);
}

// DCS FIF octet 2 for a rate (bits 11-14) and resolution.
inline std::uint8_t DcsOctet2(int bps, bool fine) {
  std::uint8_t rate = 0x04;  // 9600
  if (bps == 7200) rate = 0x0C;
  if (bps == 4800) rate = 0x08;
  if (bps == 2400) rate = 0x00;
  return static_cast<std::uint8_t>(rate | (fine ? 0x40 : 0x00));
}

inline std::string Dcs(int bps, bool fine, bool wide = false) {
  std::string fif;
  fif += '\0';
  fif += static_cast<char>(DcsOctet2(bps, fine));
  fif += static_cast<char>(wide ? 0x01 : 0x00);
  return Frame(0x83, fif, true);
}

// Post-page commands as sent by the caller (X bit set).
inline constexpr std::uint8_t kMps = 0x4F;
inline constexpr std::uint8_t kEom = 0x8F;
inline constexpr std::uint8_t kEop = 0x2F;
inline constexpr std::uint8_t kDcn = 0xFB;

// A training check of `zeros` zero bytes followed by `other` bytes of 0x55.
inline std::string Tcf(int zeros, int other) {
  return std::string(static_cast<std::size_t>(zeros), '\0') +
         std::string(static_cast<std::size_t>(other), '\x55');
}

class Class1Caller {
 public:
  // What the caller does, set before the call.
  struct Script {
    std::string remote_id = "+1 555 0100";
    std::vector<int> rates = {9600};   // DCS rate per training attempt
    bool fine = true;
    bool wide = false;
    std::vector<std::string> tcf;      // per attempt; default: 1500 zeros
    std::vector<std::string> pages = {"page one data"};
    // Post-page command after each page (default: MPS..., EOP for the last).
    std::vector<std::uint8_t> post_page;
    bool send_dcn = true;
    int rings = 1;                     // rings per call
    int calls = 1;                     // calls placed one after the other
    std::string incoming = "";         // a line instead of RING (e.g. "CONNECT")
  };

  // Called with each unit the engine wrote (a command line without CR, a
  // frame from FFh to DLE ETX, or "+++"); return true to take over the reply
  // (`reply` is fed; empty = silence).
  using Hook = std::function<bool(const std::string& unit, std::string& reply)>;

  explicit Class1Caller(std::shared_ptr<platform::FakeSerialDevice> device)
      : device_(std::move(device)), thread_([this] { Run(); }) {}
  ~Class1Caller() {
    stop_ = true;
    thread_.join();
  }

  void SetScript(const Script& s) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = s;
    calls_left_ = s.calls;
  }
  void SetHook(Hook hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
  }
  // Everything the engine wrote, unit by unit.
  std::vector<std::string> Units() {
    std::lock_guard<std::mutex> lock(mu_);
    return units_;
  }
  int Count(const std::string& unit) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& u : units_) n += u == unit;
    return n;
  }
  // Waits (real time) until `unit` has been written `times` times.
  bool WaitFor(const std::string& unit, int times = 1, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      int n = 0;
      for (const auto& u : units_) n += u == unit;
      return n >= times;
    });
  }
  void Feed(const std::string& bytes) { device_->Feed(bytes); }

 private:
  static std::string Ok() { return "\r\nOK\r\n"; }
  static std::string Connect() { return "\r\nCONNECT\r\n"; }

  // Splits the engine's output into units; true when one was taken.
  bool NextUnit(std::string& unit) {
    while (!pending_.empty() && (pending_[0] == '\r' || pending_[0] == '\n')) pending_.erase(0, 1);
    if (pending_.empty()) return false;
    if (static_cast<unsigned char>(pending_[0]) == 0xFF) {
      for (std::size_t i = 1; i + 1 < pending_.size(); ++i) {
        if (pending_[i] == kDle && pending_[i + 1] == kDle) {
          ++i;
        } else if (pending_[i] == kDle && pending_[i + 1] == kEtx) {
          unit = pending_.substr(0, i + 2);
          pending_.erase(0, i + 2);
          return true;
        }
      }
      return false;
    }
    if (pending_.rfind("+++", 0) == 0) {
      unit = "+++";
      pending_.erase(0, 3);
      return true;
    }
    const std::size_t cr = pending_.find('\r');
    if (cr == std::string::npos) return false;
    unit = pending_.substr(0, cr);
    pending_.erase(0, cr + 1);
    return true;
  }

  std::string PostPage(std::size_t page) const {
    if (page < script_.post_page.size()) return Frame(script_.post_page[page], "", true);
    return Frame(page + 1 < script_.pages.size() ? kMps : kEop, "", true);
  }

  // The modem and caller's answer to one unit.
  std::string Respond(const std::string& u) {
    if (u.rfind("AT+FRM=?", 0) == 0) {
      query_done_ = true;
      return "\r\n24,48,72,73,74,96,97,98\r\n" + Ok();
    }
    if (u.rfind("ATE0", 0) == 0) query_done_ = false;  // a new preparation
    if (u == "AT+FCLASS=1") {
      if (query_done_ && calls_left_ > 0 && !in_call_) {
        in_call_ = true;
        --calls_left_;
        attempt_ = 0;
        page_ = 0;
        frames_.clear();
        std::string rings;
        for (int i = 0; i < script_.rings; ++i) rings += "\r\nRING\r\n";
        if (!script_.incoming.empty()) rings = "\r\n" + script_.incoming + "\r\n";
        return Ok() + rings;
      }
      return Ok();
    }
    if (u == "ATA") return Connect();
    if (u == "AT+FTH=3") return Connect();
    if (u == "ATH") {
      in_call_ = false;
      return Ok();
    }
    if (u == "+++") return "";
    if (!u.empty() && static_cast<unsigned char>(u[0]) == 0xFF && u.size() >= 3) {
      const std::uint8_t fcf = static_cast<std::uint8_t>(u[2]);
      const bool final = u[1] == 0x13;
      OnOurFrame(fcf);
      return final ? Ok() : Connect();
    }
    if (u == "AT+FRH=3") {
      if (frames_.empty()) return "";  // the caller sends nothing
      std::string f = frames_.front();
      frames_.pop_front();
      return f;
    }
    if (u.rfind("AT+FRM=", 0) == 0) {
      if (expect_ == Expect::kTraining) {
        const std::string tcf = attempt_ < script_.tcf.size() ? script_.tcf[attempt_] : Tcf(1500, 0);
        return Connect() + Stuffed(tcf) + "\r\nNO CARRIER\r\n";
      }
      if (expect_ == Expect::kPage && page_ < script_.pages.size()) {
        return Connect() + Stuffed(script_.pages[page_]) + "\r\nNO CARRIER\r\n";
      }
      return "";
    }
    if (u.rfind("AT", 0) == 0) return Ok();
    return "";
  }

  // The caller reacts to the engine's frames.
  void OnOurFrame(std::uint8_t fcf) {
    switch (fcf) {
      case 0x80: {  // DIS: TSI and DCS follow, then the training check
        const int rate = script_.rates[std::min(attempt_, script_.rates.size() - 1)];
        frames_.push_back(Tsi(script_.remote_id));
        frames_.push_back(Dcs(rate, script_.fine, script_.wide));
        expect_ = Expect::kTraining;
        break;
      }
      case 0x44: {  // FTT: a new DCS at the next rate
        ++attempt_;
        const int rate = script_.rates[std::min(attempt_, script_.rates.size() - 1)];
        frames_.push_back(Dcs(rate, script_.fine, script_.wide));
        expect_ = Expect::kTraining;
        break;
      }
      case 0x84:  // CFR: the first page follows
        expect_ = Expect::kPage;
        frames_.push_back(PostPage(page_));
        break;
      case 0x8C: {  // MCF: the next page, a new document, or DCN
        const std::uint8_t sent = PostPageSent(page_);
        ++page_;
        if (sent == kMps) {
          expect_ = Expect::kPage;
          frames_.push_back(PostPage(page_));
        } else if (sent == kEom) {
          expect_ = Expect::kNone;  // phase B again: DIS comes next
        } else {
          expect_ = Expect::kNone;
          if (script_.send_dcn) frames_.push_back(Frame(kDcn, "", true));
        }
        break;
      }
      default:
        break;
    }
  }

  std::uint8_t PostPageSent(std::size_t page) const {
    if (page < script_.post_page.size()) return script_.post_page[page];
    return page + 1 < script_.pages.size() ? kMps : kEop;
  }

  void Run() {
    while (!stop_) {
      if (!device_->WaitWritten(1, 10)) continue;
      const auto bytes = device_->TakeWritten();
      pending_.append(bytes.begin(), bytes.end());
      std::string unit;
      while (NextUnit(unit)) {
        std::string reply;
        bool taken = false;
        Hook hook;
        {
          std::lock_guard<std::mutex> lock(mu_);
          units_.push_back(unit);
          hook = hook_;
        }
        if (hook) taken = hook(unit, reply);
        if (!taken) {
          std::lock_guard<std::mutex> lock(mu_);
          reply = Respond(unit);
        }
        cv_.notify_all();
        if (!reply.empty()) device_->Feed(reply);
      }
    }
  }

  enum class Expect { kNone, kTraining, kPage };

  std::shared_ptr<platform::FakeSerialDevice> device_;
  std::mutex mu_;
  std::condition_variable cv_;
  Script script_;
  Hook hook_;
  std::vector<std::string> units_;
  std::string pending_;
  std::deque<std::string> frames_;
  Expect expect_ = Expect::kNone;
  std::size_t attempt_ = 0;
  std::size_t page_ = 0;
  int calls_left_ = 0;
  bool in_call_ = false;
  bool query_done_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace faxtest
