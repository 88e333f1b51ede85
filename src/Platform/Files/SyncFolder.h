#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "Platform/Files/UniqueFd.h"

namespace platform::files {

// Makes a rename or an unlink in folder durable: the folder's own entry
// list is written out, so that a power cut after this keeps the new name.
// False when the folder cannot be opened or synced.
inline bool syncFolder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

}  // namespace platform::files
