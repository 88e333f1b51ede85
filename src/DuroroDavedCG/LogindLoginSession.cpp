#include "DuroroDavedCG/LogindLoginSession.h"

#include <utility>

namespace duroro_daved_cg {

LogindLoginSession::LogindLoginSession(platform::session::LogindOptions options)
    : reader_(std::make_shared<platform::session::LogindSessionReader>(std::move(options))) {}

LogindLoginSession::LogindLoginSession(std::shared_ptr<platform::session::LoginSessionReader> reader)
    : reader_(std::move(reader)) {}

duroro_daved_core::LoginSessionReading LogindLoginSession::read() {
    if (!reader_) {
        return {};
    }
    return reading(reader_->current());
}

duroro_daved_core::LoginSessionReading LogindLoginSession::reading(
    const platform::session::LoginSessionState& state) {
    const bool readable = state.screenLocked.has_value() || state.onConsole.has_value();
    if (!readable) {
        return {};
    }
    return {true, state.screenLocked, state.onConsole};
}

}  // namespace duroro_daved_cg
