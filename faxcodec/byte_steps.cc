/*
 * Builds the table that lets a decoder handle a whole input byte per lookup. The constructor makes
 * both code trees, numbers the positions at which a byte can start, then walks all 256 byte values
 * from each position and packs the outcome into one entry. Numbering has to be finished before the
 * walk, because an entry stores the number of the state it ends in.
 */
#include "faxcodec/byte_steps.h"

namespace faxcodec {

const ByteSteps& ByteSteps::Get() {
  // The table is never deleted, so the reference stays valid even during program exit.
  static const ByteSteps* const table = new ByteSteps();
  return *table;
}

std::uint16_t ByteSteps::StateOf(const TreePosition& p) const {
  const int c = static_cast<int>(p.colour);
  if (p.skipping) return skip_index_[c];
  return static_cast<std::uint16_t>(index_[c][p.node]);
}

ByteSteps::ByteSteps() {
  for (int c = 0; c < 2; ++c) {
    BuildCodeTree(static_cast<TreeColour>(c), trees_[c]);
  }
  // Positions at byte boundaries: the inner nodes of either tree, and the
  // root with skipping on.
  for (int c = 0; c < 2; ++c) {
    for (int n = 0; n < kCodeTreeNodes; ++n) {
      // Leaves and unused nodes have Zero at or below 0 and get no state; the walk below goes back
      // to a root on each leaf, so no byte ends on one.
      const bool inner = n == 0 || trees_[c][n].Zero > 0;
      index_[c][n] = -1;
      if (!inner) continue;
      index_[c][n] = static_cast<std::int16_t>(state_count_);
      positions_[state_count_++] = {static_cast<TreeColour>(c), n, false};
    }
  }
  for (int c = 0; c < 2; ++c) {
    skip_index_[c] = static_cast<std::uint16_t>(state_count_);
    positions_[state_count_++] = {static_cast<TreeColour>(c), 0, true};
  }

  steps_ = new ByteStep[static_cast<std::size_t>(state_count_) * 256]();
  for (int s = 0; s < state_count_; ++s) {
    for (int byte = 0; byte < 256; ++byte) {
      TreePosition p = positions_[s];
      std::uint32_t events[8];
      int count = 0;
      std::uint32_t run_bits = 0;
      bool has_eol = false, has_run = false;
      for (int i = 0; i < 8; ++i) {
        const TCodeTreeNode& n = TakeBit(trees_[static_cast<int>(p.colour)], p, (byte >> i) & 1);
        if (n.Zero == kEolLeaf) {
          events[count++] = kStepEol;
          has_eol = true;
          p = {TreeColour::kWhite, 0, false};
        } else if (n.Zero == kRunLeaf) {
          const bool black = p.colour == TreeColour::kBlack;
          // A run of 0 still yields 0x1000 through the terminating flag, which keeps it apart from
          // an empty slot.
          events[count++] =
              static_cast<std::uint32_t>(n.One) | (n.One < 64 ? kStepTerminating : 0);
          has_run = true;
          run_bits += static_cast<std::uint32_t>(n.One);
          if (n.One < 64) p.colour = black ? TreeColour::kWhite : TreeColour::kBlack;
          p.node = 0;
        } else if (n.Zero == kBadLeaf) {
          p.node = 0;
          p.skipping = true;
        }
      }
      ByteStep step = StateOf(p);
      // The limit counts in steps of 8 pixels. Runs adding up to 64 give (4096 - 64) / 8 = 504, so
      // the byte may be taken while p + 8 <= 4032. More than three events, or runs above 4088 in
      // total, give 0, and the entry then holds just the next state.
      const std::uint64_t limit = count <= kMaxStepEvents && run_bits <= 4096 - 8
                                      ? (4096 - run_bits) / 8 : 0;
      if (limit > 0) {
        step |= limit << 10;
        if (has_eol) step |= kStepHasEol;
        if (has_run) step |= kStepHasRun;
        for (int k = 0; k < count; ++k) {
          step |= static_cast<ByteStep>(events[k]) << (22 + 13 * k);
        }
      }
      steps_[static_cast<std::size_t>(s) * 256 + byte] = step;
    }
  }
}

}  // namespace faxcodec
