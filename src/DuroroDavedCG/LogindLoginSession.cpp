/*
 * Both constructors only choose the reader passed to the LoginSession base: one built from logind
 * options, or the caller's own.
 */
#include "DuroroDavedCG/LogindLoginSession.h"

#include <utility>

namespace duroro_daved_cg {

LogindLoginSession::LogindLoginSession(platform::session::LogindOptions options)
    : LoginSession(std::make_shared<platform::session::LogindSessionReader>(std::move(options))) {}

LogindLoginSession::LogindLoginSession(std::shared_ptr<platform::session::LoginSessionReader> reader)
    : LoginSession(std::move(reader)) {}

}  // namespace duroro_daved_cg
