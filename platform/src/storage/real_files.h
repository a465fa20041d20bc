// Files of real file systems only. Pseudo file systems (proc, sysfs, devtmpfs, devpts,
// cgroup, debugfs and the like) hold no documents: what they show is the system's own
// state, some of it blocks readers, and some of it leads elsewhere (/proc/self/fd/N).
#pragma once

#include <string>

#include "platform/abi.h"

namespace platform::storage {

struct Refusal {
    HRESULT code = S_OK;
    std::string message;  // empty: the code's own message
};

// Opens the regular file a file system path names, for reading. Every folder on the way,
// every link followed and the file itself must be on a real file system; the path is
// walked one name at a time, so no link or ".." leads around that. -1, with the reason,
// for a missing file (ERROR_FILE_NOT_FOUND, also for what is not a regular file), a
// folder (E_INVALIDARG) or anything on a pseudo file system (E_ACCESSDENIED).
int openRealFile(const std::string& localPath, Refusal& refusal);

}  // namespace platform::storage
