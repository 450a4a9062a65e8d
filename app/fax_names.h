// The fax file names the program's records hold, as a set that the fax
// engine may ask from any thread whether a name is taken. Names compare as
// record keys do (without regard to case) and with "\" read as "/".
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

namespace zylo {

class FaxNameSet {
 public:
  // Adds `name`; any thread.
  void Add(const std::string& name);
  // Whether `name` was added; any thread.
  bool Contains(const std::string& name) const;

  // `name` as the set compares it: "\" as "/", ASCII letters in lower case.
  static std::string Normal(const std::string& name);

 private:
  mutable std::mutex mu_;
  std::unordered_set<std::string> names_;
};

}  // namespace zylo
