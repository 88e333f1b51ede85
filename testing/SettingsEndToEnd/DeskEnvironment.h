#pragma once

#include <filesystem>

namespace settings_e2e {

// The private home of this test program: HOME and the XDG folders point into
// it, so the key store is a folder of files and the save dialog starts here.
const std::filesystem::path& deskHome();

// Whether an X display was there to run on.
bool hasDisplay();

}  // namespace settings_e2e
