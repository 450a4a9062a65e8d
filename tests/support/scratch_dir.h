// A scratch folder for one test's (or one benchmark's) files.
#pragma once

#include <string>

namespace test_support {

// A fresh, empty folder "<temporary folder>/<prefix>-XXXXXX" made with
// mkdtemp (so only this user can enter it); removed with everything in it on
// destruction, owner permissions on the folder restored first so a test that
// locked it still cleans up. When `keep_variable` names an environment
// variable that is set, the folder is left in place for inspection.
// Throws std::runtime_error if the folder cannot be made.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "zylo-test", const char* keep_variable = nullptr);
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  // The folder's path, without a trailing "/".
  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  const char* keep_variable_;
};

}  // namespace test_support
