// What a process killed with a record file open leaves behind, and its
// removal: the hidden file beside a container in which a new container was
// being written, and the process's private work folder with its work
// files. Both carry the writing process's id in their names; nothing of a
// process that still runs is touched. These work on the real file system,
// as best they can: a leftover that cannot be removed stays.
#pragma once

#include <string>

namespace store {

// The hidden file in which this process writes a new container `name` in
// `folder`: "FOLDER/.NAME.PID-RANDOM.ZDD".
std::string HiddenContainerTemp(const std::string& folder,
                                const std::string& name);

// Removes the hidden files of container `name` in `folder` that processes
// which no longer run were writing.
void RemoveDeadWritersTemps(const std::string& folder, const std::string& name);

// The name prefix of this process's work folders in `base`:
// "BASE/zdb-PID-" (six random characters follow).
std::string WorkFolderPrefix(const std::string& base);

// Keeps the work folder `path` locked for the rest of the process, so that
// no other process takes it for orphaned even where process ids are not
// shared (a container with its own process numbering on a shared folder).
// Failing to lock leaves the folder unlocked; its process id still guards
// it.
void HoldWorkFolder(const std::string& path);

// Removes, in `base`, the work folders (and the files in them) of
// processes that no longer run and whose lock nobody holds.
void RemoveOrphanedWorkFolders(const std::string& base);

}  // namespace store
