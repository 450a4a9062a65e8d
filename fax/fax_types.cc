/*
 * Looks up rates and training codes by modulation index in a fixed table and receive-state names
 * in a list filled once from the error strings; an index or state out of range gives 0 or empty
 * text.
 */
#include "fax/fax_types.h"

#include "platform/base/fx_strings.h"

namespace fax {

namespace {

struct Modulation {
  std::int32_t bps;
  const char* long_code;   // also the token of the "AT+FRM=?" listing
  const char* short_code;
};

// Index 1..6: V.27 ter 2400/4800, V.29 7200/9600, V.17 12000/14400.
constexpr Modulation kModulations[7] = {
    {0, "", ""},           {2400, "24", "24"},    {4800, "48", "48"},
    {7200, "72", "72"},    {9600, "96", "96"},    {12000, "121", "122"},
    {14400, "145", "146"},
};

// Row 0 answers for an invalid index: 0, -1 or 7 yields 0 bps and empty codes.
const Modulation& Row(int mod_index) {
  return kModulations[(mod_index >= 1 && mod_index <= 6) ? mod_index : 0];
}

constexpr int kStateNameBase = 15179;

}  // namespace

std::int32_t ModulationBps(int mod_index) { return Row(mod_index).bps; }
const char* LongTrainCode(int mod_index) { return Row(mod_index).long_code; }
const char* ShortTrainCode(int mod_index) { return Row(mod_index).short_code; }

const char* ReceiveStateName(TReceiveState state) {
  // Filled on the first call and never freed, so returned pointers stay valid.
  static const std::string* names = [] {
    auto* table = new std::string[kReceiveStateCount];
    for (int i = 0; i < kReceiveStateCount; ++i) {
      table[i] = platform::ErrorStrings().Text(kStateNameBase + i);
    }
    return table;
  }();
  return state < kReceiveStateCount ? names[state].c_str() : "";
}

}  // namespace fax
