/*
 * Puts a test's bytes on disk unaltered, replacing any earlier file of that name; the stream
 * closes before the caller gets the path.
 */
#include "tests/faxcodec/apf_fixture.h"

#include <fstream>

namespace faxcodec_test {

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
  const std::string path = File(name);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace faxcodec_test
