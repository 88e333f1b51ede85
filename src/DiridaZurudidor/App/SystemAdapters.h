#pragma once

#include <memory>
#include <string>

#include "DiridaZurudidor/App/AppIdentity.h"
#include "DiridaZurudidor/App/SessionNotices.h"
#include "DiridaZurudidor/CompanionPorts.h"
#include "Platform/Executor/Executor.h"
#include "Platform/Preferences/Preferences.h"

namespace dirida_zurudidor_app {

// This computer's host name; none when the system gives none.
std::optional<std::string> computerName();

// Writes one line of the application's log to stderr (the session's journal
// takes it from there): "vesk-xt: power: ...". Debug lines, which may name
// iPads and applications, only when VESK_XT_DEBUG is set.
void writeLog(dirida_zurudidor::LogCategory category, dirida_zurudidor::LogLevel level, const std::string& text);

// Gives the program's windows the installed icon (hicolor, named by the desktop-file
// id), looked for where the desktop looks and in an installed copy's own share folder;
// a copy without an installed icon keeps Qt's default.
void useInstalledIcon();

// Sleep, wake, lock and session switches from the notices, and the lock and
// console state read from logind by the session reader when the model asks.
void followSession(dirida_zurudidor::CompanionSystem& system, std::shared_ptr<SessionNotices> notices,
                   std::shared_ptr<platform::session::LoginSessionReader> session);

// Calls handler on main after each change of the display arrangement that
// RandR reports (a new resolution, a moved output, a display added, removed or
// made primary); where RandR cannot be followed, as Qt reports screens instead.
dirida_zurudidor::Registration observeScreenChanges(platform::executor::Executor& main,
                                                    std::function<void()> handler);

// The operating system as the model sees it: logind for sleep, lock and
// session, the X server for input permission, desktop entries for the
// installed applications, the XDG autostart entry for the login item.
// background runs the application scan off the main thread.
dirida_zurudidor::CompanionSystem makeCompanionSystem(platform::executor::Executor& main,
                                                      platform::executor::Executor& background,
                                                      platform::preferences::Preferences& preferences,
                                                      std::shared_ptr<SessionNotices> notices);

}  // namespace dirida_zurudidor_app
