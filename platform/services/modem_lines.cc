#include "platform/services/modem_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <algorithm>
#include <cctype>
#include <set>

#include "platform/services/config_folder.h"

namespace platform {

namespace {

// Orders "ttyS2" before "ttyS10": runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t i_end = i, j_end = j;
      while (i_end < a.size() && std::isdigit(static_cast<unsigned char>(a[i_end]))) ++i_end;
      while (j_end < b.size() && std::isdigit(static_cast<unsigned char>(b[j_end]))) ++j_end;
      const unsigned long long x = std::stoull(a.substr(i, std::min<std::size_t>(i_end - i, 18)));
      const unsigned long long y = std::stoull(b.substr(j, std::min<std::size_t>(j_end - j, 18)));
      if (x != y) return x < y;
      i = i_end;
      j = j_end;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// File names in `folder` matching `pattern`, in natural order.
std::vector<std::string> Entries(const std::string& folder, const QString& pattern, QDir::Filters filters) {
  std::vector<std::string> names;
  const QStringList found = QDir(QString::fromStdString(folder)).entryList({pattern}, filters);
  for (const QString& name : found) names.push_back(name.toStdString());
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

std::string CanonicalPath(const std::string& path) {
  return QFileInfo(QString::fromStdString(path)).canonicalFilePath().toStdString();
}

// True when sysfs gives the port a UART type other than 0 ("unknown").
bool HasUart(const DeviceScanRoots& roots, const std::string& tty_name) {
  QFile type(QString::fromStdString(roots.sys_tty + "/" + tty_name + "/type"));
  if (!type.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = type.readAll().trimmed();
  bool ok = false;
  return text.toInt(&ok) != 0 && ok;
}

std::vector<std::string> UartPorts(const DeviceScanRoots& roots) {
  std::vector<std::string> names;
  for (const std::string& name : Entries(roots.dev, "ttyS*", QDir::System | QDir::Files)) {
    if (HasUart(roots, name)) names.push_back(name);
  }
  return names;
}

}  // namespace

std::string NamedDevicesFile() { return ConfigFolder() + "/modems.conf"; }

std::vector<ModemLine> ReadNamedDevices(const std::string& path) {
  std::vector<ModemLine> lines;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return lines;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const qsizetype at = line.indexOf('=');
    if (at < 0) continue;
    const QString name = line.left(at).trimmed();
    const QString device = line.mid(at + 1).trimmed();
    if (name.isEmpty() || device.isEmpty()) continue;
    lines.push_back({name.toStdString(), device.toStdString()});
  }
  return lines;
}

std::vector<ModemLine> ScanModemLines(const DeviceScanRoots& roots) {
  std::vector<ModemLine> lines =
      ReadNamedDevices(roots.named_devices_file.empty() ? NamedDevicesFile() : roots.named_devices_file);

  std::set<std::string> linked;  // canonical paths reached through by-id links
  const std::string by_id = roots.dev + "/serial/by-id";
  for (const std::string& name : Entries(by_id, "*", QDir::System | QDir::Files)) {
    const std::string link = by_id + "/" + name;
    const std::string target = CanonicalPath(link);
    if (target.empty()) continue;  // a dangling link
    linked.insert(target);
    lines.push_back({name, link});
  }

  std::vector<std::string> devices = UartPorts(roots);
  for (const char* pattern : {"ttyUSB*", "ttyACM*"}) {
    for (std::string& name : Entries(roots.dev, pattern, QDir::System | QDir::Files)) devices.push_back(name);
  }
  std::sort(devices.begin(), devices.end(), NaturalLess);
  for (const std::string& name : devices) {
    const std::string path = roots.dev + "/" + name;
    if (!linked.count(CanonicalPath(path))) lines.push_back({path, path});
  }

  std::set<std::string> seen;
  std::erase_if(lines, [&seen](const ModemLine& line) { return !seen.insert(line.name).second; });
  return lines;
}

std::vector<int> ScanDirectPorts(const DeviceScanRoots& roots) {
  std::vector<int> ports;
  for (const std::string& name : UartPorts(roots)) {
    const std::string digits = name.substr(4);  // after "ttyS"
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    ports.push_back(std::stoi(digits) + 1);
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace platform
