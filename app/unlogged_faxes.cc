#include "app/unlogged_faxes.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "app/date_time_text.h"
#include "app/fax_names.h"
#include "app/inlogs.h"
#include "app/outlogs.h"
#include "app/sque.h"

namespace zylo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFaxFolder = "faxes";

bool IsFaxFileName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() < 4) return false;
  return FaxNameSet::Normal(name.substr(name.size() - 4)) == ".apf";
}

// The fax files of the folder, as their records name them, in name order.
std::vector<std::string> FaxFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(kFaxFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsFaxFileName(name) && it->is_regular_file(ec)) files.push_back(std::string(kFaxFolder) + "/" + name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string FileTimeText(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return NowText();
  return DateTimeText(std::chrono::system_clock::from_time_t(st.st_mtime));
}

void LogAsReceived(const std::string& file) {
  const std::string when = FileTimeText(file);
  vIncoming->AppendRecord([&] {
    vIncoming->edtICDateTime.SetText(when);
    vIncoming->cbICError.SetChecked(false);
    vIncoming->edtICErrorMessage.SetText("");
    vIncoming->cbICIsFax.SetChecked(true);
    vIncoming->edtICFaxFilename.SetText(file);
  });
}

void Queue(const std::string& file) {
  FrmSQue->AppendRecord([&] {
    FrmSQue->edtSQFilename.SetText(file);
    FrmSQue->edtSQStatus.SetText("Q");
    FrmSQue->edtSQAddedDate.SetText(NowText());
  });
}

}  // namespace

AdoptedFaxes AdoptUnloggedFaxes() {
  AdoptedFaxes done;
  const std::vector<std::string> files = FaxFiles();
  if (files.empty()) return done;
  FaxNameSet incoming, queued, sent;
  vIncoming->WalkRecords([&] { incoming.Add(vIncoming->edtICFaxFilename.Text()); });
  FrmSQue->WalkRecords([&] { queued.Add(FrmSQue->edtSQFilename.Text()); });
  VOutCalls->WalkRecords([&] { sent.Add(VOutCalls->edtOCFilename.Text()); });
  for (const std::string& file : files) {
    if (incoming.Contains(file)) continue;
    if (queued.Contains(file)) {
      LogAsReceived(file);
      done.logged.push_back(file);
    } else if (!sent.Contains(file)) {
      // Queued first, as the capture cycle writes a received fax's records.
      Queue(file);
      LogAsReceived(file);
      done.logged_and_queued.push_back(file);
    }
  }
  return done;
}

}  // namespace zylo
