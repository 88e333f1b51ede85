#pragma once

#include <memory>
#include <string>

#include "DiridaZurudidor/App/SessionNotices.h"
#include "DiridaZurudidor/CompanionPorts.h"
#include "Platform/Executor/Executor.h"
#include "Platform/Preferences/Preferences.h"

namespace dirida_zurudidor_app {

// This application's desktop-file id and the name its entries carry.
inline constexpr const char* ownDesktopID = "vesk-xt";
inline constexpr const char* applicationName = "Vesk XT";

// This computer's host name; none when the system gives none.
std::optional<std::string> computerName();

// Writes one line of the application's log to stderr (the session's journal
// takes it from there): "vesk-xt: power: ...". Debug lines, which may name
// iPads and applications, only when VESK_XT_DEBUG is set.
void writeLog(dirida_zurudidor::LogCategory category, dirida_zurudidor::LogLevel level, const std::string& text);

// The operating system as the model sees it: logind for sleep, lock and
// session, the X server for input permission, desktop entries for the
// installed applications, the XDG autostart entry for the login item.
// background runs the application scan off the main thread.
dirida_zurudidor::CompanionSystem makeCompanionSystem(platform::executor::Executor& main,
                                                      platform::executor::Executor& background,
                                                      platform::preferences::Preferences& preferences,
                                                      std::shared_ptr<SessionNotices> notices);

}  // namespace dirida_zurudidor_app
