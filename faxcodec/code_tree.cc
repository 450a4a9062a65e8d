/*
 * Turns the T.4 code tables into a binary tree stored as an array. Walk goes depth first, the 0
 * bit before the 1 bit, and asks Match at each new node whether the bits so far form a code; a
 * match becomes a leaf and ends that branch. BuildCodeTree clears the array before the walk and
 * bends the fill node back on itself after it.
 */
#include "faxcodec/code_tree.h"

#include "faxcodec/t4_codes.h"

namespace faxcodec {

namespace {

constexpr int kMaxDepth = 13;

struct Builder {
  const T4Code* terminating;
  const T4Code* make_up;
  TCodeTreeNode* nodes;
  int count = 0;

  // Looks up the code of `length` bits `bits`: a run length, -2 for EOL, or
  // -1 for no code.
  int Match(unsigned bits, int length) const {
    auto same = [&](const T4Code& c) { return c.length == length && c.bits == bits; };
    for (int i = 0; i < 64; ++i) {
      if (same(terminating[i])) return i;
    }
    for (int i = 0; i < 40; ++i) {
      // Entry 0 is a run of 64, entry 39 a run of 2560.
      if (same(make_up[i])) return (i + 1) * 64;
    }
    if (same(kEol)) return -2;
    return -1;
  }

  void Walk(int node, unsigned bits, int depth) {
    // A node 13 bits deep without a code keeps its cleared {0, 0}, which reads as the bad-code
    // leaf.
    if (depth >= kMaxDepth) return;
    for (unsigned bit = 0; bit <= 1; ++bit) {
      ++count;
      const int child = count;
      const bool linked = child < kCodeTreeNodes;
      if (linked) {
        if (bit == 0) nodes[node].Zero = child; else nodes[node].One = child;
      }
      const unsigned code = (bits << 1) | bit;
      const int match = Match(code, depth + 1);
      if (match == -2) {
        if (linked) nodes[child] = {kEolLeaf, 0};
      } else if (match >= 0) {
        if (linked) nodes[child] = {kRunLeaf, match};
      } else if (linked) {
        Walk(child, code, depth + 1);
      }
    }
  }
};

}  // namespace

int BuildCodeTree(TreeColour colour, TCodeTreeNode (&nodes)[kCodeTreeNodes]) {
  for (TCodeTreeNode& n : nodes) n = {0, 0};
  const bool white = colour == TreeColour::kWhite;
  Builder b{white ? kWhiteTerminating : kBlackTerminating,
            white ? kWhiteMakeUp : kBlackMakeUp, nodes};
  b.Walk(0, 0, 0);
  // Walk has linked this node to a child for a twelfth 0 bit, so the loop must be set after it.
  // Twenty 0 bits and a 1 now reach EOL just as eleven and a 1 do.
  nodes[kFillNode].Zero = kFillNode;
  return b.count < kCodeTreeNodes ? b.count + 1 : kCodeTreeNodes;
}

}  // namespace faxcodec
