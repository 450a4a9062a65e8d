/*
 * Builds messages by splicing, not printf, so a "%s" inside the argument stays literal.
 */
#include "store/zdb_errors.h"

namespace store {

std::string FormatText(const std::string& text, const std::string& arg) {
  const std::string::size_type at = text.find("%s");
  if (at == std::string::npos) return text;
  return text.substr(0, at) + arg + text.substr(at + 2);
}

}  // namespace store
