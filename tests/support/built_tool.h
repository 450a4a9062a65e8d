// Runs one of the build's command-line tools from a test.
#pragma once

#include <string>

namespace test_support {

struct ToolRun {
  int status;       // the exit code; -1 if not started or not exited normally
  std::string out;  // everything it wrote to standard output
};

// Runs "$ZYLO_BINARY_DIR/<tool> <args>" through the shell ("." when the
// variable is unset), so `args` may redirect (e.g. " 2>&1"), and waits for it.
ToolRun RunBuiltTool(const std::string& tool, const std::string& args);

}  // namespace test_support
