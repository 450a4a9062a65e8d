// The order of record keys. It stands in for the user-locale string compare
// that wrote the stored files: symbols before digits before letters, letters
// compared without regard to case first and, in the case-sensitive order,
// lower case before upper case as a tie-break. Both orders are strict total
// orders on byte strings (keys equal only when the bytes are equal, or, in
// the case-insensitive order, equal up to ASCII case).
#pragma once

#include <string_view>

namespace store {

// Less than zero, zero or greater than zero as `a` sorts before, with or
// after `b`.
int CompareKeys(std::string_view a, std::string_view b, bool case_sensitive);

}  // namespace store
