#pragma once

#include <expected>
#include <string>

#include "Platform/Files/UniqueFd.h"
#include "Platform/Session/LogindSession.h"

namespace platform::session {

// A "delay" inhibitor on sleep from logind: while it is held, logind waits
// (up to its InhibitDelayMaxSec) after announcing PrepareForSleep, so the
// receiver can stop and recordings can reach the disk first. Releasing it
// lets the sleep go ahead. The lock is the descriptor logind handed out.
class SleepInhibitor {
public:
    // Fails with the errno value of the bus or of logind's refusal.
    static std::expected<SleepInhibitor, int> take(const LogindOptions& options, const std::string& who,
                                                   const std::string& why);

    SleepInhibitor(SleepInhibitor&&) noexcept = default;
    SleepInhibitor& operator=(SleepInhibitor&&) noexcept = default;

    bool isHeld() const { return fd_.valid(); }
    void release() { fd_.reset(); }

private:
    explicit SleepInhibitor(files::UniqueFd fd) : fd_(std::move(fd)) {}
    files::UniqueFd fd_;
};

}  // namespace platform::session
