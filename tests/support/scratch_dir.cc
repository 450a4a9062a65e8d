/*
 * Makes a uniquely named folder in the constructor and deletes it in the destructor unless told to
 * keep it.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& prefix, const char* keep_variable)
    : keep_variable_(keep_variable) {
  std::string templ = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp fills in the six X characters in place, so templ then holds the real path.
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + templ + ": " + std::strerror(errno));
  }
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  if (keep_variable_ != nullptr && std::getenv(keep_variable_) != nullptr) return;
  // File system errors go to ec because a destructor must not throw.
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

}  // namespace test_support
