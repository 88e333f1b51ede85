/*
 * Reads processor, memory, thermal, power, hardware and network state from the text files that
 * Linux keeps under /proc and /sys. Every path starts at the given root, so another folder tree
 * can stand in for the real one. The readers share small helpers that load a file, split it into
 * lines and words, and parse numbers strictly. A missing or malformed value mostly becomes an
 * empty optional, so callers can tell "unknown" from zero.
 */
#include "Platform/SystemSampler/HostReadings.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace platform::system_sampler {
namespace {

namespace fs = std::filesystem;

// A small system file whole; none when it cannot be read.
std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    // The last, short block makes read() fail but still leaves a count, which the second test
    // catches. A file of 5000 bytes comes in as 4096, then 904, and then the count is 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Past 1 MiB the whole file is refused, so callers do not parse a truncated text.
        if (text.size() > (1 << 20)) {
            return std::nullopt;
        }
    }
    return text;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The whole trimmed text must be one number that fits T: "42\n" gives 42, while "42 kB", an empty
// text, an overflow, or "-1" for an unsigned type give none.
template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    const std::string clean = trimmed(text);
    const auto result = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    if (clean.empty() || result.ec != std::errc() || result.ptr != clean.data() + clean.size()) {
        return std::nullopt;
    }
    return value;
}

template <typename T>
std::optional<T> readNumber(const fs::path& path) {
    const auto text = readText(path);
    return text ? number<T>(*text) : std::nullopt;
}

// The views returned point into the line's own storage, so the text behind it must outlive them.
// The same holds for lines().
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < line.size()) {
        const auto begin = line.find_first_not_of(" \t", start);
        if (begin == std::string_view::npos) {
            break;
        }
        const auto end = std::min(line.find_first_of(" \t", begin), line.size());
        out.push_back(line.substr(begin, end - begin));
        start = end;
    }
    return out;
}

// A final newline adds no empty line: "a\nb\n" gives "a" and "b". Blank lines in between are kept,
// which is why callers check for empty word lists.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// "Key:   1234 kB" lines of meminfo and status files, in kB.
std::optional<std::uint64_t> kilobytes(std::string_view text, std::string_view key) {
    for (std::string_view line : lines(text)) {
        // Requiring the colon right after the key keeps "Zswap" from matching a "Zswapped:" line.
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            const auto parts = words(line.substr(key.size() + 1));
            if (!parts.empty()) {
                return number<std::uint64_t>(parts[0]);
            }
        }
    }
    return std::nullopt;
}

// avg10 of the "some" or "full" line of a PSI file.
std::optional<double> pressureAvg10(std::string_view text, std::string_view kind) {
    for (std::string_view line : lines(text)) {
        const auto parts = words(line);
        if (parts.empty() || parts[0] != kind) {
            continue;
        }
        for (std::string_view part : parts) {
            if (part.starts_with("avg10=")) {
                // Skips the six characters of "avg10=" and copies the rest, because strtod needs a
                // terminated string. From "avg10=1.25" it parses 1.25.
                const std::string value(part.substr(6));
                char* end = nullptr;
                const double parsed = std::strtod(value.c_str(), &end);
                if (end != value.c_str() && std::isfinite(parsed)) {
                    return parsed;
                }
            }
        }
    }
    return std::nullopt;
}

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        out.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes "first" and "last" entry mean the same on each
    // call. The order is by text, so thermal_zone10 comes before thermal_zone2.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Returns ticks in the order user, system, idle, nice. Only the line labelled exactly "cpu", the
// total over all processors, is used, not "cpu0" and its like.
std::optional<std::array<std::uint64_t, 4>> readCpuTicks(const fs::path& root) {
    const auto text = readText(root / "proc/stat");
    if (!text) {
        return std::nullopt;
    }
    for (std::string_view line : lines(*text)) {
        const auto parts = words(line);
        if (parts.empty() || parts[0] != "cpu") {
            continue;
        }
        // user nice system idle iowait irq softirq steal
        std::array<std::uint64_t, 8> v{};
        // The label and the first four counters are required; later columns that are absent count
        // as zero.
        if (parts.size() < 5) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < v.size() && i + 1 < parts.size(); ++i) {
            const auto value = number<std::uint64_t>(parts[i + 1]);
            if (!value) {
                return std::nullopt;
            }
            v[i] = *value;
        }
        // Interrupt and stolen time count as system, and iowait as idle. For "cpu 10 1 5 80 4 2 3
        // 0" the result is 10, 5+2+3+0 = 10, 80+4 = 84, and 1.
        return std::array<std::uint64_t, 4>{v[0], v[2] + v[5] + v[6] + v[7], v[3] + v[4], v[1]};
    }
    return std::nullopt;
}

// The "full" share is tested first because it means the worse state: some 12 with full 3 is
// "warning", but full 10 is "critical". Without a "full" line the "some" value decides alone.
std::optional<std::string> readMemoryPressure(const fs::path& root) {
    const auto text = readText(root / "proc/pressure/memory");
    if (!text) {
        return std::nullopt;
    }
    const auto some = pressureAvg10(*text, "some");
    if (!some) {
        return std::nullopt;
    }
    const auto full = pressureAvg10(*text, "full");
    if (full && *full >= 10.0) {
        return "critical";
    }
    return *some >= 10.0 ? "warning" : "normal";
}

std::optional<std::uint64_t> readSwapUsedBytes(const fs::path& root) {
    const auto text = readText(root / "proc/meminfo");
    if (!text) {
        return std::nullopt;
    }
    const auto total = kilobytes(*text, "SwapTotal");
    const auto free = kilobytes(*text, "SwapFree");
    // More free than total would wrap around in the unsigned subtraction below, so it counts as
    // unreadable.
    if (!total || !free || *free > *total) {
        return std::nullopt;
    }
    return (*total - *free) * 1024;
}

// A file without a Zswap line gives none, while a line with 0 gives zero bytes.
std::optional<std::uint64_t> readCompressedBytes(const fs::path& root) {
    const auto text = readText(root / "proc/meminfo");
    if (!text) {
        return std::nullopt;
    }
    const auto zswap = kilobytes(*text, "Zswap");
    return zswap ? std::optional(*zswap * 1024) : std::nullopt;
}

// The footprint is the resident set size, converted from kB to bytes.
std::optional<std::uint64_t> readProcessFootprint(const fs::path& root) {
    const auto text = readText(root / "proc/self/status");
    if (!text) {
        return std::nullopt;
    }
    const auto rss = kilobytes(*text, "VmRSS");
    return rss ? std::optional(*rss * 1024) : std::nullopt;
}

std::optional<std::uint64_t> readProcessCpuNanos(const fs::path& root) {
    const auto text = readText(root / "proc/self/stat");
    if (!text) {
        return std::nullopt;
    }
    // The command name may hold blanks and parentheses: fields follow the last ")".
    const auto close = text->rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    const auto parts = words(std::string_view(*text).substr(close + 1));
    // After ")": state is field 3, so utime (14) and stime (15) are at 11 and 12.
    if (parts.size() < 13) {
        return std::nullopt;
    }
    const auto user = number<std::uint64_t>(parts[11]);
    const auto system = number<std::uint64_t>(parts[12]);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!user || !system || ticksPerSecond <= 0) {
        return std::nullopt;
    }
    // At 100 ticks per second each tick is 10000000 ns, so 250 user and 50 system ticks give
    // 3000000000 ns.
    return (*user + *system) * (1'000'000'000 / static_cast<std::uint64_t>(ticksPerSecond));
}

// Returns the highest level over all zones: 0 with no rated trip point reached, 1 passive, 2 hot,
// 3 critical. None means that no zone had a readable temperature.
std::optional<int> readThermalLevel(const fs::path& root) {
    std::optional<int> level;
    for (const fs::path& zone : entries(root / "sys/class/thermal")) {
        if (!zone.filename().string().starts_with("thermal_zone")) {
            continue;
        }
        const auto temp = readNumber<std::int64_t>(zone / "temp");
        if (!temp) {
            continue;
        }
        int zoneLevel = 0;
        for (int trip = 0; trip < 32; ++trip) {
            const std::string prefix = "trip_point_" + std::to_string(trip);
            const auto type = readText(zone / (prefix + "_type"));
            const auto tripTemp = readNumber<std::int64_t>(zone / (prefix + "_temp"));
            // Trip points are taken as numbered without gaps, so the first missing type ends the
            // zone's list.
            if (!type) {
                break;
            }
            // A trip point without a positive temperature is skipped, as it would otherwise seem
            // reached at once. With a zone at 85000, a passive point at 80000 counts and a
            // critical one at 100000 does not.
            if (!tripTemp || *tripTemp <= 0 || *temp < *tripTemp) {
                continue;
            }
            const std::string kind = trimmed(*type);
            if (kind == "critical") {
                zoneLevel = std::max(zoneLevel, 3);
            } else if (kind == "hot") {
                zoneLevel = std::max(zoneLevel, 2);
            } else if (kind == "passive") {
                zoneLevel = std::max(zoneLevel, 1);
            }
        }
        level = std::max(level.value_or(0), zoneLevel);
    }
    return level;
}

// Collects flags over all supplies first and picks the source afterwards, so the source does not
// depend on the order in which the supplies are listed.
PowerReading readPowerSupply(const fs::path& root) {
    bool mainsOnline = false;
    bool upsPresent = false;
    bool systemBattery = false;
    bool discharging = false;
    PowerReading reading;
    for (const fs::path& supply : entries(root / "sys/class/power_supply")) {
        const auto typeText = readText(supply / "type");
        if (!typeText) {
            continue;
        }
        const std::string type = trimmed(*typeText);
        if (type == "Mains" || type == "USB") {
            // An unreadable "online" compares unequal to 1 and so counts as offline. Once one
            // supply is online, later ones cannot undo it.
            mainsOnline = mainsOnline || readNumber<int>(supply / "online") == 1;
        } else if (type == "UPS") {
            upsPresent = true;
        } else if (type == "Battery") {
            // Batteries of mice, pens and headsets say scope "Device".
            const auto scope = readText(supply / "scope");
            if (scope && trimmed(*scope) == "Device") {
                continue;
            }
            systemBattery = true;
            std::optional<double> percent;
            if (const auto capacity = readNumber<std::int64_t>(supply / "capacity")) {
                percent = static_cast<double>(*capacity);
            } else {
                // Without a capacity file the percentage comes from energy, or else from charge:
                // 30 now of 40 full gives 75. Requiring full to be at least 1 avoids dividing by
                // zero.
                for (const char* kind : {"energy", "charge"}) {
                    const auto now = readNumber<std::int64_t>(supply / (std::string(kind) + "_now"));
                    const auto full = readNumber<std::int64_t>(supply / (std::string(kind) + "_full"));
                    if (now && full && *full >= 1) {
                        percent = static_cast<double>(*now) / static_cast<double>(*full) * 100.0;
                        break;
                    }
                }
            }
            const auto status = readText(supply / "status");
            const std::string state = status ? trimmed(*status) : std::string();
            // Stays empty for a missing status or any other word, so an unknown state is not
            // reported as "not charging".
            std::optional<bool> charging;
            if (state == "Charging") {
                charging = true;
            } else if (state == "Discharging" || state == "Not charging" || state == "Full") {
                charging = false;
            }
            discharging = discharging || state == "Discharging";
            // Level and charging state are set together, so they come from the same battery. With
            // several system batteries the last one in name order with a percentage wins.
            if (percent) {
                const double rounded = std::round(*percent);
                // A level that rounds to outside 0 to 100 is dropped, not clamped.
                reading.battery = rounded >= 0 && rounded <= 100 ? std::optional(static_cast<std::int64_t>(rounded))
                                                                 : std::nullopt;
                reading.charging = charging;
            }
        }
    }
    // The order sets the priority: mains beats a discharging battery, which beats a UPS. A system
    // battery that is not discharging, with neither mains nor UPS, leaves the source unassigned
    // here.
    if (mainsOnline) {
        reading.source = "ac";
    } else if (systemBattery && discharging) {
        reading.source = "battery";
    } else if (upsPresent) {
        reading.source = "ups";
    } else if (!systemBattery) {
        reading.source = "ac";
    }
    return reading;
}

// Joins vendor and product with a blank, or uses whichever one is present. Neither, or more than
// 255 bytes together, gives none.
std::optional<std::string> readHardwareModel(const fs::path& root) {
    const auto product = readText(root / "sys/class/dmi/id/product_name");
    const auto vendor = readText(root / "sys/class/dmi/id/sys_vendor");
    const std::string productName = product ? trimmed(*product) : std::string();
    const std::string vendorName = vendor ? trimmed(*vendor) : std::string();
    std::string model = vendorName.empty() ? productName
                        : productName.empty() ? vendorName
                                              : vendorName + " " + productName;
    if (model.empty() || model.size() > 255) {
        return std::nullopt;
    }
    return model;
}

std::optional<bool> readInterfaceUp(const fs::path& root, const std::string& interface) {
    // The name becomes one path component, so a slash, "." or ".." is refused: it would lead to
    // some other file.
    if (interface.empty() || interface.find('/') != std::string::npos || interface == "." || interface == "..") {
        return std::nullopt;
    }
    const auto text = readText(root / "sys/class/net" / interface / "flags");
    if (!text) {
        return std::nullopt;
    }
    const std::string clean = trimmed(*text);
    unsigned long flags = 0;
    const char* begin = clean.c_str();
    // from_chars does not accept a "0x" prefix even in base 16; it would read just the 0. With it
    // skipped, "0x1003" has the lowest bit set and means up, while "0x1002" means down.
    if (clean.starts_with("0x")) {
        begin += 2;
    }
    const auto result = std::from_chars(begin, clean.c_str() + clean.size(), flags, 16);
    if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return (flags & 0x1) != 0;  // IFF_UP
}

// Returns the first interface by name that has a "wireless" folder. A failed lookup counts as not
// having one, and the search goes on.
std::optional<std::string> findWirelessInterface(const fs::path& root) {
    for (const fs::path& interface : entries(root / "sys/class/net")) {
        std::error_code error;
        if (fs::is_directory(interface / "wireless", error)) {
            return interface.filename().string();
        }
    }
    return std::nullopt;
}

}  // namespace platform::system_sampler
