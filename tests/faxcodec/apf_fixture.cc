#include "tests/faxcodec/apf_fixture.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace faxcodec_test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "faxcodec-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
  const std::string path = Path(name);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace faxcodec_test
