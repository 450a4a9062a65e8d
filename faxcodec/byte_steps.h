// A byte-at-a-time view of the two decode trees: for every decoder state at
// a byte boundary and every input byte, the codes the eight bits complete
// and the state after them. It is derived from the trees themselves, so a
// decode through it gives exactly the results of the bit-by-bit walk.
#pragma once

#include <cstdint>

#include "faxcodec/code_tree.h"

namespace faxcodec {

// A decoder state between bits: the current tree, the node in it, and
// whether 1 bits are being skipped after a bad code (only at the root).
struct TreePosition {
  TreeColour colour;
  std::int32_t node;
  bool skipping;
};

// Events a byte completes, in order. Bad codes give no event: they only
// change the state.
inline constexpr std::uint16_t kStepEol = 0x8000;
inline constexpr std::uint16_t kStepBlack = 0x4000;  // else a white run
inline constexpr std::uint16_t kStepRunMask = 0x0FFF;
inline constexpr int kMaxStepEvents = 5;
inline constexpr std::uint8_t kStepSlow = 0xFF;  // not tabled: walk the bits

struct ByteStep {
  std::uint16_t next;      // state after the byte, runs taken as drawn
  std::uint8_t count;      // events, or kStepSlow
  std::uint8_t reserved;
  std::uint16_t run_bits;  // sum of the run lengths of the events
  std::uint16_t events[kMaxStepEvents];
};

class ByteSteps {
 public:
  // The process-wide table over the T.4 trees; built on first use.
  static const ByteSteps& Get();

  // Index of a state; every position the walk can reach has one.
  std::uint16_t StateOf(const TreePosition& p) const;
  const TreePosition& PositionOf(std::uint16_t state) const { return positions_[state]; }
  const ByteStep& Step(std::uint16_t state, std::uint8_t byte) const {
    return steps_[static_cast<std::size_t>(state) * 256 + byte];
  }
  int StateCount() const { return state_count_; }

 private:
  ByteSteps();
  TCodeTreeNode trees_[2][kCodeTreeNodes];
  std::int16_t index_[2][kCodeTreeNodes];  // node -> state, -1 for leaves
  std::uint16_t skip_index_[2];
  TreePosition positions_[2 * kCodeTreeNodes + 2];
  int state_count_ = 0;
  ByteStep* steps_;
};

}  // namespace faxcodec
