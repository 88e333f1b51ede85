#include "Platform/KeyStore/FileKeyStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "Platform/Files/SyncFolder.h"
#include "Platform/Files/UniqueFd.h"

namespace platform::keystore {

namespace {

using platform::files::UniqueFd;

constexpr std::array<std::uint8_t, 4> magic{'V', 'X', 'K', 'S'};
constexpr std::uint8_t formatVersion = 1;
constexpr std::size_t headerLength = magic.size() + 1 + 4;
constexpr std::size_t trailerLength = 4;
// A temporary file is "." + name + ".XXXXXX"; the whole must fit a file name.
constexpr std::size_t maxNameLength = 255 - 8;

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::uint32_t getU32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void wipe(std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) {
        explicit_bzero(bytes.data(), bytes.size());
    }
}

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
}

bool privateMode(const struct stat& info) {
    return (info.st_mode & 077) == 0 && info.st_uid == ::geteuid();
}

std::uint32_t permissionBits(const struct stat& info) {
    return static_cast<std::uint32_t>(info.st_mode & 07777);
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> FileKeyStore::encodeItemFile(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> file;
    file.reserve(headerLength + payload.size() + trailerLength);
    file.insert(file.end(), magic.begin(), magic.end());
    file.push_back(formatVersion);
    putU32(file, static_cast<std::uint32_t>(payload.size()));
    file.insert(file.end(), payload.begin(), payload.end());
    putU32(file, crc32(file));
    return file;
}

std::expected<std::vector<std::uint8_t>, std::string> FileKeyStore::decodeItemFile(
    std::span<const std::uint8_t> file) {
    if (file.size() < headerLength + trailerLength) {
        return std::unexpected("the file is shorter than its header");
    }
    if (!std::equal(magic.begin(), magic.end(), file.begin())) {
        return std::unexpected("the file does not begin with the key file magic");
    }
    if (file[magic.size()] != formatVersion) {
        return std::unexpected("the file's format version is not 1");
    }
    const std::uint32_t length = getU32(file.subspan(magic.size() + 1, 4));
    if (length != file.size() - headerLength - trailerLength) {
        return std::unexpected("the file's length does not match its header");
    }
    if (crc32(file.first(headerLength + length)) != getU32(file.subspan(headerLength + length, 4))) {
        return std::unexpected("the file's checksum does not match its contents");
    }
    const auto payload = file.subspan(headerLength, length);
    return std::vector<std::uint8_t>(payload.begin(), payload.end());
}

FileKeyStore::FileKeyStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<std::filesystem::path> FileKeyStore::defaultFolder(const Lookup& environment) {
    std::filesystem::path dataHome;
    if (const auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        dataHome = *xdg;
    } else if (const auto home = environment("HOME"); home && !home->empty() && home->front() == '/') {
        dataHome = std::filesystem::path(*home) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return dataHome / "vesk-xt" / "keys";
}

KeyStoreResult<std::filesystem::path> FileKeyStore::pathOf(const ItemName& name) const {
    if (name.service.empty()) {
        return std::unexpected(KeyStoreError::invalidName("the service is empty"));
    }
    std::string file;
    appendEscaped(file, name.service);
    file.push_back('@');
    appendEscaped(file, name.account);
    if (file.size() > maxNameLength) {
        return std::unexpected(KeyStoreError::invalidName("the name is too long for a file name"));
    }
    return folder_ / file;
}

std::string FileKeyStore::locate(const ItemName& name) const {
    const auto path = pathOf(name);
    return path ? path->string() : folder_.string();
}

KeyStoreResult<bool> FileKeyStore::checkFolder(bool create) const {
    struct stat info {};
    if (::stat(folder_.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT) {
            return std::unexpected(KeyStoreError::unreadable(folder_.string(), error));
        }
        if (!create) {
            return false;
        }
        // Create every missing folder on the way private to this user, as the
        // base-directory rules ask for $XDG_DATA_HOME itself.
        std::filesystem::path partial;
        for (const auto& part : folder_) {
            partial /= part;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                return std::unexpected(KeyStoreError::writeFailed(partial.string(), "create folder", errno));
            }
        }
        // The umask may have taken bits away; the folder is exactly 0700.
        if (::chmod(folder_.c_str(), 0700) != 0 || ::stat(folder_.c_str(), &info) != 0) {
            return std::unexpected(KeyStoreError::writeFailed(folder_.string(), "create folder", errno));
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(KeyStoreError::unreadable(folder_.string(), ENOTDIR));
    }
    if (!privateMode(info)) {
        return std::unexpected(KeyStoreError::insecurePermissions(folder_.string(), permissionBits(info)));
    }
    return true;
}

KeyStoreResult<std::optional<std::vector<std::uint8_t>>> FileKeyStore::load(const ItemName& name) {
    const auto path = pathOf(name);
    if (!path) {
        return std::unexpected(path.error());
    }
    const auto folderExists = checkFolder(false);
    if (!folderExists) {
        return std::unexpected(folderExists.error());
    }
    if (!*folderExists) {
        return std::nullopt;
    }
    const std::string where = path->string();
    const UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(KeyStoreError::unreadable(where, errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(KeyStoreError::unreadable(where, errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(KeyStoreError::unreadable(where, EINVAL));
    }
    if (!privateMode(info)) {
        return std::unexpected(KeyStoreError::insecurePermissions(where, permissionBits(info)));
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > headerLength + maxItemBytes + trailerLength) {
        return std::unexpected(KeyStoreError::corrupt(where, "the file is too large"));
    }
    std::vector<std::uint8_t> file(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < file.size()) {
        const ssize_t got = ::read(fd.get(), file.data() + done, file.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            wipe(file);
            return std::unexpected(KeyStoreError::unreadable(where, error));
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    file.resize(done);

    auto payload = decodeItemFile(file);
    wipe(file);
    if (!payload) {
        return std::unexpected(KeyStoreError::corrupt(where, payload.error()));
    }
    return std::move(*payload);
}

KeyStoreResult<void> FileKeyStore::save(const ItemName& name, std::span<const std::uint8_t> bytes) {
    const auto path = pathOf(name);
    if (!path) {
        return std::unexpected(path.error());
    }
    const std::string where = path->string();
    if (bytes.size() > maxItemBytes) {
        return std::unexpected(KeyStoreError::writeFailed(where, "size", EFBIG));
    }
    const std::lock_guard lock(mutex_);
    if (const auto folderReady = checkFolder(true); !folderReady) {
        return std::unexpected(folderReady.error());
    }

    std::vector<std::uint8_t> file = encodeItemFile(bytes);

    std::string temporary = (folder_ / ("." + path->filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        wipe(file);
        return std::unexpected(KeyStoreError::writeFailed(where, "create temporary file", error));
    }
    const auto fail = [&](const char* operation) {
        const int error = errno;
        fd.reset();
        ::unlink(temporary.c_str());
        wipe(file);
        return std::unexpected(KeyStoreError::writeFailed(where, operation, error));
    };
    if (::fchmod(fd.get(), 0600) != 0) {
        return fail("set permissions");
    }
    if (!writeAll(fd.get(), file)) {
        return fail("write");
    }
    if (::fsync(fd.get()) != 0) {
        return fail("flush");
    }
    if (::close(fd.release()) != 0) {
        return fail("close");
    }
    if (::rename(temporary.c_str(), path->c_str()) != 0) {
        return fail("replace");
    }
    wipe(file);
    (void)platform::files::syncFolder(folder_);
    return {};
}

namespace {

// "." + an item's file name ("service@account") + "." + the six characters mkostemp chose.
bool isLeftoverName(std::string_view name) {
    constexpr std::size_t suffix = 7;
    if (name.size() < 1 + 1 + suffix || name.front() != '.' || name[name.size() - suffix] != '.') {
        return false;
    }
    const std::string_view item = name.substr(1, name.size() - 1 - suffix);
    if (item.find('@') == std::string_view::npos) {
        return false;
    }
    return std::all_of(name.end() - suffix + 1, name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

KeyStoreResult<KeyStoreState> FileKeyStore::inspect() {
    const std::lock_guard lock(mutex_);
    const auto folderExists = checkFolder(false);
    if (!folderExists) {
        return std::unexpected(folderExists.error());
    }
    KeyStoreState state;
    if (!*folderExists) {
        return state;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        // Item files are "service@account"; temporary files begin with ".".
        if (!name.starts_with('.') && name.find('@') != std::string::npos && entry.is_regular_file(error)) {
            state.holdsItems = true;
            break;
        }
    }
    return state;
}

std::size_t FileKeyStore::removeLeftovers(std::chrono::seconds minimumAge) {
    const std::lock_guard lock(mutex_);
    const auto folderExists = checkFolder(false);
    if (!folderExists || !*folderExists) {
        return 0;
    }
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (!isLeftoverName(name)) {
            continue;
        }
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec)));
        if (now - written < minimumAge) {
            continue;
        }
        if (::unlink(entry.path().c_str()) == 0) {
            ++removed;
        }
    }
    if (removed > 0) {
        (void)platform::files::syncFolder(folder_);
    }
    return removed;
}

KeyStoreResult<void> FileKeyStore::erase(const ItemName& name) {
    const auto path = pathOf(name);
    if (!path) {
        return std::unexpected(path.error());
    }
    const std::lock_guard lock(mutex_);
    const auto folderExists = checkFolder(false);
    if (!folderExists) {
        return std::unexpected(folderExists.error());
    }
    if (!*folderExists) {
        return {};
    }
    if (::unlink(path->c_str()) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return std::unexpected(KeyStoreError::writeFailed(path->string(), "remove", errno));
    }
    (void)platform::files::syncFolder(folder_);
    return {};
}

}  // namespace platform::keystore
