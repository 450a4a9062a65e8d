// Where the program keeps its files. The record files ("vIn.zdb",
// "sque.zdb", "vOut.zdb") and the fax folder "faxes" live in the data
// folder: $ZYLOSRVR_HOME when it is set and not empty, else
// "$XDG_DATA_HOME/zylosrvr" (Qt's generic data location, so
// "~/.local/share/zylosrvr" when the variable is unset). The program works
// inside the data folder, so the relative names of the record files and of
// "faxes/MMDDnnnn.APF" (also the records' keys) hold; it first records the
// folder it was started in, against which a relative command-line file
// name is resolved. GUI thread only.
#pragma once

#include <string>

namespace zylo {

// The data folder's path (not created by this call).
std::string DataFolder();

// Records the current folder as the start folder, creates the data folder
// (with its parents) and its "faxes" folder with mode 0700 where they are
// missing, and makes the data folder the current folder. Returns the data
// folder; throws std::runtime_error naming the folder and the system's text
// when a folder cannot be created or entered (the start folder is recorded
// all the same).
std::string EnterDataFolder();

// The folder the program was started in (the current folder until
// EnterDataFolder has run).
std::string StartFolder();

// `name` as a path: unchanged when empty or absolute, else joined to the
// start folder.
std::string ResolveFromStartFolder(const std::string& name);

}  // namespace zylo
