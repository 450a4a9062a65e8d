#include "app/fax_names.h"

#include "app/queued_fax.h"

namespace zylo {

std::string FaxNameSet::Normal(const std::string& name) {
  std::string n = QueuedFaxPath(name);
  for (char& c : n) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return n;
}

void FaxNameSet::Add(const std::string& name) {
  std::string n = Normal(name);
  std::lock_guard<std::mutex> lock(mu_);
  names_.insert(std::move(n));
}

bool FaxNameSet::Contains(const std::string& name) const {
  const std::string n = Normal(name);
  std::lock_guard<std::mutex> lock(mu_);
  return names_.count(n) != 0;
}

}  // namespace zylo
