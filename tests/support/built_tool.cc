/*
 * Runs a command through popen, gathers its standard output and turns the wait status into an exit
 * code.
 */
#include "tests/support/built_tool.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace test_support {

ToolRun RunBuiltTool(const std::string& tool, const std::string& args) {
  const char* bin = std::getenv("ZYLO_BINARY_DIR");
  const std::string cmd = std::string(bin != nullptr ? bin : ".") + "/" + tool + " " + args;
  ToolRun run{-1, ""};
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return run;
  // Reading to the end before pclose keeps the tool from blocking on a full pipe.
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  const int st = ::pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

}  // namespace test_support
