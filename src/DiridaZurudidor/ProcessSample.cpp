/*
 * Takes a one-off reading of this process's CPU time and resident memory, keeping nothing between
 * calls.
 */
#include "DiridaZurudidor/ProcessSample.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace dirida_zurudidor {

std::optional<morvit_diagnostics::ProcessSample> sampleProcess() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        return std::nullopt;
    }
    // Negative fields become zero, so the later casts to unsigned cannot turn them into huge
    // values.
    const auto part = [](long value) { return static_cast<std::int64_t>(std::max(0L, value)); };
    const std::int64_t nanos = (part(usage.ru_utime.tv_sec) + part(usage.ru_stime.tv_sec)) * 1'000'000'000 +
                               (part(usage.ru_utime.tv_usec) + part(usage.ru_stime.tv_usec)) * 1'000;
    morvit_diagnostics::ProcessSample sample;
    sample.cpuNanos = base::Duration::nanoseconds(static_cast<std::uint64_t>(nanos));
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    if (statm >> size >> resident) {
        const long page = ::sysconf(_SC_PAGESIZE);
        // The file counts pages: 1,000 resident pages of 4,096 bytes give 4,096,000. sysconf
        // returns -1 on failure, which becomes zero here.
        sample.footprintBytes = resident * static_cast<std::uint64_t>(std::max(0L, page));
    }
    return sample;
}

}  // namespace dirida_zurudidor
