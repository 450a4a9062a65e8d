// Decode trees for the Modified Huffman codes, walked one bit at a time.
#pragma once

#include <cstdint>

namespace faxcodec {

// One node. Inner node: `Zero` and `One` are the child indexes for a 0 and a
// 1 bit. Leaf, marked in `Zero`: -1 a run code (`One` = run length), -2 EOL,
// 0 a bit pattern that matches no code. Node 0 is the root.
struct TCodeTreeNode {
  std::int32_t Zero;
  std::int32_t One;
};

inline constexpr int kCodeTreeNodes = 307;  // root and 306 more
inline constexpr std::int32_t kRunLeaf = -1;
inline constexpr std::int32_t kEolLeaf = -2;
inline constexpr std::int32_t kBadLeaf = 0;
// The node reached by eleven 0 bits; its 0 child is itself, so any number of
// fill bits in front of an EOL keeps the decoder there.
inline constexpr int kFillNode = 11;

enum class TreeColour { kWhite = 0, kBlack = 1 };

// Fills `nodes` with the tree of one colour (codes up to 13 bits deep, every
// other pattern of 13 bits a bad-code leaf). Returns the number of nodes
// used, root included (269 with the T.4 tables).
int BuildCodeTree(TreeColour colour, TCodeTreeNode (&nodes)[kCodeTreeNodes]);

}  // namespace faxcodec
