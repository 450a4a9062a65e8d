// The machine's modems as lines under stable names, and its direct serial
// ports as COM numbers, for the modem selection (tapi_device.h).
//
// Lines, in this order, each name once (the first wins):
//   1. the named devices of the list in the configuration folder
//      (NamedDevicesFile), in the list's order;
//   2. every link in /dev/serial/by-id whose device exists, under the link's
//      file name (e.g. "usb-USR_56K_Faxmodem_0001-if00"), opened through
//      the link;
//   3. /dev/ttyS* with a UART present, /dev/ttyUSB* and /dev/ttyACM* not
//      reached through such a link, under their path ("/dev/ttyUSB0").
// Groups 2 and 3 are sorted with numbers compared by value (ttyS2 before
// ttyS10). Direct ports: COM n for every /dev/ttyS(n-1) with a UART present.
//
// The named-device list "modems.conf" is a text file, one line per device:
//     NAME = DEVICE PATH
// split at the first '=', both sides trimmed of blanks; the name cannot hold
// '='. Blank lines and lines starting with '#' are ignored, as are lines
// without '=' or with an empty side. The path is used as written; the
// device need not exist (a software modem's pseudo-terminal comes and goes).
// Example:
//     # the fax line simulator's modem
//     Fax simulator = /dev/pts/7
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ModemLine {
  std::string name;    // shown to the user and stored as the choice
  std::string device;  // the path the port opens
  bool operator==(const ModemLine&) const = default;
};

// Where the scan looks; tests point it at a tree of their own.
struct DeviceScanRoots {
  std::string dev = "/dev";
  std::string sys_tty = "/sys/class/tty";  // holds ttySN/type: "0" when no UART
  std::string named_devices_file;          // empty: NamedDevicesFile()
};

// The named-device list's path: ConfigFolder() + "/modems.conf".
std::string NamedDevicesFile();

// The entries of the named-device list at `path`; a missing or unreadable
// file gives none.
std::vector<ModemLine> ReadNamedDevices(const std::string& path);

// Every line, as described above. Never fails; what cannot be read is left
// out.
std::vector<ModemLine> ScanModemLines(const DeviceScanRoots& roots = {});

// The COM numbers of the direct ports, ascending.
std::vector<int> ScanDirectPorts(const DeviceScanRoots& roots = {});

}  // namespace platform
