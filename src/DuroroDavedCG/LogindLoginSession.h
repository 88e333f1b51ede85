#pragma once

#include <memory>

#include "DuroroDavedCore/SystemSuspension.h"
#include "Platform/Session/LoginSessionReader.h"
#include "Platform/Session/LogindSession.h"

namespace duroro_daved_cg {

// The login session's lock and console state as systemd-logind reports them. When
// logind cannot be reached the session says nothing, so polls change nothing.
// Holds no state of its own and may be read from any thread.
class LogindLoginSession final : public duroro_daved_core::LoginSession {
public:
    explicit LogindLoginSession(platform::session::LogindOptions options = {});
    // Reads through another reader (an in-memory one runs without a login manager).
    explicit LogindLoginSession(std::shared_ptr<platform::session::LoginSessionReader> reader);
};

}  // namespace duroro_daved_cg
