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

// Takes one input bit at `p` in `tree` (the tree of p.colour): a 1 bit moves
// to the One child, or stays at the root while skipping after a bad code; a
// 0 bit ends skipping and moves to the Zero child. Returns the node reached;
// the caller acts on a leaf.
inline const TCodeTreeNode& TakeBit(const TCodeTreeNode* tree, TreePosition& p, unsigned bit) {
  if (bit) {
    if (!p.skipping) p.node = tree[p.node].One;
  } else {
    p.skipping = false;
    p.node = tree[p.node].Zero;
  }
  return tree[p.node];
}

// One table entry, packed into 64 bits so that the table stays small:
//   bits 0-9    the state after the byte, runs taken as drawn
//   bits 10-19  L: the byte may take the table path only while the line
//               position p (in pixels) satisfies p + 8 <= 8 * L, which keeps
//               every run inside the line buffer; L = 0 means never (walk
//               the bits: more events than fit, or runs too long)
//   bit 20      the byte completes an EOL
//   bit 21      the byte completes a run code
//   bits 22-34, 35-47, 48-60  up to three events in order, 13 bits each:
//               a run as its length (bits 0-11) and bit 12 set for a
//               terminating code (the colour changes behind it); kStepEol
//               for an EOL; 0 for an unused slot.
// Bad codes give no event: they only change the state.
using ByteStep = std::uint64_t;
inline constexpr int kMaxStepEvents = 3;
inline constexpr std::uint32_t kStepTerminating = 1u << 12;
inline constexpr std::uint32_t kStepRunMask = 0x0FFF;
inline constexpr std::uint32_t kStepEol = 0x1FFF;
inline constexpr ByteStep kStepHasEol = ByteStep{1} << 20;
inline constexpr ByteStep kStepHasRun = ByteStep{1} << 21;

inline std::uint16_t StepNext(ByteStep s) { return static_cast<std::uint16_t>(s & 0x3FF); }
inline std::uint32_t StepLimit(ByteStep s) {
  return static_cast<std::uint32_t>((s >> 10) & 0x3FF) << 3;
}
inline std::uint32_t StepEvent(ByteStep s, int k) {
  return static_cast<std::uint32_t>((s >> (22 + 13 * k)) & 0x1FFF);
}

class ByteSteps {
 public:
  // The process-wide table over the T.4 trees; built on first use.
  static const ByteSteps& Get();

  // Index of a state; every position the walk can reach has one.
  std::uint16_t StateOf(const TreePosition& p) const;
  const TreePosition& PositionOf(std::uint16_t state) const { return positions_[state]; }
  ByteStep Step(std::uint16_t state, std::uint8_t byte) const {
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
