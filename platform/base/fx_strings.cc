#include "platform/base/fx_strings.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace platform {

namespace {

// Rows must stay in strictly ascending id order within each array: the binary search relies on it,
// and a row out of place can make itself or others unfindable.
struct Entry {
  int id;
  const char* text;
};

// Sorted by id; looked up by binary search.
class SortedTable final : public FxStringTable {
 public:
  // N is deduced from the array, so adding a row needs no separate count. Only pointers are kept,
  // so the array has to outlive the table; the arrays here have static storage.
  template <std::size_t N>
  explicit SortedTable(const Entry (&entries)[N])
      : begin_(entries), end_(entries + N) {}

  std::string Text(int id) const override {
    const Entry* e = Find(id);
    return e ? e->text : std::string();
  }
  bool Has(int id) const override { return Find(id) != nullptr; }

 private:
  // Finds the first row whose id is not below the one sought, then checks that it really matches.
  // In the error table, id 6 lands on the row for 8, which differs, so the result is nullptr; an
  // id above the last row gives end_, which must be ruled out before it is read.
  const Entry* Find(int id) const {
    const Entry* e = std::lower_bound(
        begin_, end_, id, [](const Entry& a, int v) { return a.id < v; });
    return (e != end_ && e->id == id) ? e : nullptr;
  }
  const Entry* begin_;
  const Entry* end_;
};

constexpr Entry kFaxStrings[] = {
    {20, "Waiting for incoming call"},
    {21, "No connect on this call"},
    {22, "Answering incoming call"},
    {23, "Incoming call validated as fax"},
    {24, "Getting page data"},
    {25, "Getting end-of-page signal"},
    {26, "Getting end-of-document status"},
    {27, "Getting hangup command"},
    {28, "Got Class 2 FHNG code"},
    {40, "Getting connection params"},
    {41, "Got called-station ID"},
    {42, "User abort"},
    {43, "Finished"},
};

// Error texts by absolute code, then the receive-state names.
constexpr Entry kErrorStrings[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {8, "Insufficient memory"},
    {80, "File exists"},
    {100, "Attempt to read beyond end of file"},
    {101, "Disk is full"},
    {103, "File/device not open"},
    {160, "Device write error"},
    {1002, "Bad argument passed to function"},
    {1003, "Got quit message"},
    {1005, "ComPort component not assigned"},
    {1006, "Internal error creating window class"},
    {1009, "Component not compatible with WinSock"},
    {3001, "Port not open"},
    {3004, "Failed to put entire block"},
    {3005, "No input available"},
    {3006, "Output buffer too small for block"},
    {3007, "Serial device lost"},
    {5001, "No more trigger slots"},
    {6005, "Cancel requested"},
    {6006, "Fatal time out"},
    {6011, "File was rejected"},
    {8001, "File is not an APF file"},
    {8005, "CreateBitmapIndirect API failure"},
    {8060, "Fax incompatible with remote fax"},
    {8061, "Bad response from modem"},
    {8062, "Modems failed to train"},
    {8063, "Error while initializing modem"},
    {8065, "Called fax number answered with voice"},
    {8066, "Incoming data call"},
    {15179, "rfNone"},       {15180, "rfInit"},       {15181, "rf1Init1"},
    {15182, "rf2Init1"},     {15183, "rf2Init1A"},    {15184, "rf2Init1B"},
    {15185, "rf2Init2"},     {15186, "rf2Init3"},     {15187, "rfWaiting"},
    {15188, "rfAnswer"},     {15189, "rf1SendCSI"},   {15190, "rf1SendDIS"},
    {15191, "rf1CollFrms"},  {15192, "rf1CollRtry1"}, {15193, "rf1CollRtry2"},
    {15194, "rf1StrtTrn"},   {15195, "rf1CollTrn"},   {15196, "rf1Timeout"},
    {15197, "rf1Retrain"},   {15198, "rf1FinTrn"},    {15199, "rf1SendCFR"},
    {15200, "rf1WtPgCnnct"}, {15201, "rf2ValCnnct"},  {15202, "rf2GtSndID"},
    {15203, "rf2GtCnnct"},   {15204, "rfStartPage"},  {15205, "rfGtPgDta"},
    {15206, "rf1FinPage"},   {15207, "rf1WaitEOP"},   {15208, "rf1WritePage"},
    {15209, "rf1SendMCF"},   {15210, "rf1WaitDCN"},   {15211, "rf1WtHngp"},
    {15212, "rf2GtPgRslt"},  {15213, "rf2GetFHNG"},   {15214, "rfComplete"},
    {15215, "rfAbort"},      {15216, "rfDone"},
};

}  // namespace

const FxStringTable& FaxStrings() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const SortedTable table(kFaxStrings);
  return table;
}

const FxStringTable& ErrorStrings() {
  static const SortedTable table(kErrorStrings);
  return table;
}

std::string FxErrorText(int code) {
  // Zero and positive values are not errors here, so they get no text even if the table has that
  // id: 5 gives an empty string, -5 gives "File access denied".
  if (code >= 0) return std::string();
  return ErrorStrings().Text(std::abs(code));
}

}  // namespace platform
