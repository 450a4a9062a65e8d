// Fuzzes the frame collector and the frame parser with modem input: result
// lines, frames with DLE transparency, truncated and garbage frames.
// Byte 0 picks the collector's mode and the page format, byte 1 the state;
// the rest is the input, fed through the collector and then parsed alone.
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fax/hdlc_frames.h"
#include "fax/receive_modem.h"
#include "platform/core/clock.h"

namespace {

fax::TReceiveRecord& Record() {
  static std::unique_ptr<fax::TReceiveRecord> rec = [] {
    platform::SetClockScale(1e6);  // the retrain pauses take next to no real time
    // What is left of each pause is a sleep of a microsecond or so, which the
    // kernel would stretch by the default timer slack of 50 us.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::unique_ptr<fax::TReceiveRecord> r;
    fax::InitReceiveRecord(r, "Zylo", nullptr, 0);
    return r;
  }();
  return *rec;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckRecord(const fax::TReceiveRecord& rec) {
  const fax::TSessionData& sd = *rec.SessionData;
  Check(sd.Response.size() <= 128);
  Check(rec.FaxRecord->RemoteID.size() <= 20);
  Check(sd.ModIndex <= 6);
  Check(sd.TrainCode.size() <= 3);
  Check(rec.State < fax::kReceiveStateCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  fax::TReceiveRecord& rec = Record();
  fax::TSessionData& sd = *rec.SessionData;
  const std::uint8_t mode = data[0];
  sd.Response.Clear();
  sd.LineMatch = sd.FrameMatch = 0;
  sd.InFrame = sd.FrameDle = false;
  sd.HdlcReceiving = (mode & 1) != 0;
  sd.PageHeader.PageFlags = static_cast<std::uint16_t>((mode >> 1) & 3);
  for (int i = 1; i <= 6; ++i) sd.LocalMods[i] = (mode >> 3) & 1 ? true : i <= 4;
  sd.DesiredBPS = (mode & 0x80) ? 14400 : 9600;
  rec.State = static_cast<fax::TReceiveState>(data[1] % fax::kReceiveStateCount);
  rec.FaxRecord->LastError = 0;

  bool result = false;
  for (std::size_t i = 2; i < size; ++i) {
    fax::CollectFrameChar(rec, static_cast<char>(data[i]), result);
    CheckRecord(rec);
  }

  sd.Response.Assign(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  bool retrain = false, final = false;
  const std::int32_t code = fax::ParseHdlcFrame(rec, retrain, final);
  Check(code == 0 || code == fax::kErrCancelRequested);
  CheckRecord(rec);
  return 0;
}
