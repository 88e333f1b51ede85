#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/KeyStoreNote.h"
#include "tools/tablet-probe/ProbeTool.h"

// Where the tool finds this computer's keys, its trusted list's note and the
// receiver lock: where the application finds them, unless the environment
// hands in its own.
namespace tablet_probe {

// This computer's name; "Linux" when it has none.
std::string hostName();

// The key store as the application chooses it, saying the choice on the
// error stream.
platform::keystore::KeyStoreChoice chooseSystemKeyStore(const ProbeToolEnvironment& env);

// The notes of the trusted lists: the environment's, or the note beside the
// key folder; nothing where no folder for key files is known.
std::shared_ptr<platform::keystore::ListNotes> trustListNotes(const ProbeToolEnvironment& env);

// The lock a running receiver holds: the environment's, or its place in the
// data folder; nothing where no data folder is known.
std::optional<std::filesystem::path> receiverLockPath(const ProbeToolEnvironment& env);

}  // namespace tablet_probe
