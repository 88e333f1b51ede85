/*
 * Keeps each item as one checksummed file in a folder private to its owner. A write encodes
 * payload, stamp and marks into one buffer, puts that in a temporary file and renames it over the
 * item; a read checks the opened file, loads it whole and decodes it. Reading, writing, erasing,
 * inspecting and cleaning up all pass through checkFolder before they touch a file. The mutex
 * covers these operations except reading, and a stamped write also locks the folder against
 * stamped writes of other processes. The buffers holding an encoded file are zeroed before they
 * are freed.
 */
#include "Platform/KeyStore/FileKeyStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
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
// Version 1 keeps no stamp; version 2 adds one after the length; version 3
// adds the length of the marks after the stamp, and the marks after the
// payload.
constexpr std::uint8_t unstampedVersion = 1;
constexpr std::uint8_t stampedVersion = 2;
constexpr std::uint8_t markedVersion = 3;
// Each offset builds on the one before: version at 4, length at 5, stamp at 9, length of the marks
// at 17. That makes the headers 9, 17 and 21 bytes long for versions 1, 2 and 3. Files already on
// disk depend on these positions, so a new field needs a new version.
constexpr std::size_t lengthAt = magic.size() + 1;
constexpr std::size_t stampAt = lengthAt + 4;
constexpr std::size_t unstampedHeaderLength = stampAt;
constexpr std::size_t stampedHeaderLength = stampAt + 8;
constexpr std::size_t marksLengthAt = stampedHeaderLength;
constexpr std::size_t markedHeaderLength = marksLengthAt + 4;
constexpr std::size_t trailerLength = 4;
// A temporary file is "." + name + ".XXXXXX"; the whole must fit a file name.
constexpr std::size_t maxNameLength = 255 - 8;

// The usual reflected CRC-32, worked out bit by bit without a table. Empty input gives 0, because
// the starting value is inverted again at the end.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction turns the lowest bit into a mask: 1 becomes all ones and applies the
            // polynomial, 0 becomes zero and leaves only the shift.
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// Lowest byte first, whatever the byte order of the machine: 0x01020304 is stored as 04 03 02 01.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void putU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The count bytes at the start of bytes, little-endian.
std::uint64_t getLittleEndian(std::span<const std::uint8_t> bytes, std::size_t count) {
    // The caller must pass at least count bytes, and count may be at most 8, or the shift would
    // exceed the width of the value.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

std::uint32_t getU32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(getLittleEndian(bytes, 4));
}

// explicit_bzero is used because the compiler may drop a plain memset on memory that is about to
// be freed. Only size() bytes are cleared, so a vector must not be shrunk below its secret
// contents first.
void wipe(std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) {
        explicit_bzero(bytes.data(), bytes.size());
    }
}

// Both "@" and "%" are escaped, so the "@" that pathOf adds is the only one in a file name and two
// different names cannot meet in one file. For example, "a b@c" becomes "a%20b%40c".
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

// The marks as text: "unsettled=" and "forgotten=" lines, each a
// comma-separated list of fingerprints.
std::string marksText(const ItemMarks& marks) {
    std::string text;
    // Both lines are written even when their lists are empty, so empty marks still take 22 bytes.
    // The order here is part of the file format, since marksFrom compares against this output.
    for (const auto& [word, list] : {std::pair{"unsettled=", &marks.unsettled}, std::pair{"forgotten=", &marks.forgotten}}) {
        text += word;
        for (std::size_t i = 0; i < list->size(); ++i) {
            text += (i > 0 ? "," : "") + (*list)[i];
        }
        text += "\n";
    }
    return text;
}

// The marks the text holds, only as marksText writes them: both lines, in
// their order.
std::expected<ItemMarks, std::string> marksFrom(std::string_view text) {
    // The loop below eats text from the front, so the full view is kept for the comparison at the
    // end.
    const std::string_view whole = text;
    ItemMarks marks;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            return std::unexpected("the file's marks do not end their last line");
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            return std::unexpected("the file's marks hold a line without a name");
        }
        const std::string_view word = line.substr(0, equals);
        std::vector<std::string>* into = word == "unsettled" ? &marks.unsettled
                                         : word == "forgotten" ? &marks.forgotten
                                                               : nullptr;
        if (into == nullptr) {
            return std::unexpected("the file's marks hold a line of another name");
        }
        // Without a comma the position is npos, and substr then takes the whole remainder as the
        // last fingerprint.
        std::string_view rest = line.substr(equals + 1);
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view each = rest.substr(0, comma);
            if (each.empty()) {
                return std::unexpected("the file's marks hold an empty fingerprint");
            }
            into->emplace_back(each);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    // Writing the marks again and comparing catches what the loop lets through: a missing,
    // repeated or swapped line, or a comma at the end of a list. "unsettled=a," parses to the
    // single entry "a", which is written back without the comma and so differs. Empty text fails
    // here too.
    if (marksText(marks) != whole) {
        return std::unexpected("the file's marks are not as they are written");
    }
    return marks;
}

// No bit for group or others may be set, and the owner must be the effective user: 0600 and 0700
// pass, 0640 does not.
bool privateMode(const struct stat& info) {
    return (info.st_mode & 077) == 0 && info.st_uid == ::geteuid();
}

// Drops the file type and keeps the setuid, setgid and sticky bits along with the nine permission
// bits, for use in error messages.
std::uint32_t permissionBits(const struct stat& info) {
    return static_cast<std::uint32_t>(info.st_mode & 07777);
}

// write may take only part of the bytes or be interrupted by a signal, so it is repeated from
// where it stopped. On failure errno is left as write set it, for the caller to report.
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

std::vector<std::uint8_t> FileKeyStore::encodeItemFile(std::span<const std::uint8_t> payload,
                                                       std::optional<std::uint64_t> stamp, const std::optional<ItemMarks>& marks) {
    // A stamped item without marks is written in version 2, as earlier
    // versions wrote it.
    const bool marked = stamp && marks;
    // Marks are kept only together with a stamp; without one they are dropped and the file becomes
    // version 1.
    const std::string text = marked ? marksText(*marks) : std::string();
    std::vector<std::uint8_t> file;
    // Reserves for the largest header, so the vector does not grow while it is filled. Growing
    // would free an older buffer that still holds part of the payload, out of reach of a later
    // wipe.
    file.reserve(markedHeaderLength + payload.size() + text.size() + trailerLength);
    file.insert(file.end(), magic.begin(), magic.end());
    file.push_back(marked ? markedVersion : stamp ? stampedVersion : unstampedVersion);
    // The length field has 32 bits. write limits the payload to maxItemBytes, far below that; a
    // direct caller has to keep within it too.
    putU32(file, static_cast<std::uint32_t>(payload.size()));
    if (stamp) {
        putU64(file, *stamp);
    }
    if (marked) {
        putU32(file, static_cast<std::uint32_t>(text.size()));
    }
    file.insert(file.end(), payload.begin(), payload.end());
    file.insert(file.end(), text.begin(), text.end());
    // The checksum is computed before putU32 appends anything, so it covers the header, payload
    // and marks but not itself.
    putU32(file, crc32(file));
    return file;
}

// The checks run from the outside in: magic, version, sizes, checksum, and only then the contents.
// Each step relies on the ones before it, so their order matters.
std::expected<StoredItem, std::string> FileKeyStore::decodeItemFile(std::span<const std::uint8_t> file) {
    // Five bytes are enough to look at the magic and the version; the full header length is known
    // only once the version is.
    if (file.size() < lengthAt) {
        return std::unexpected("the file is shorter than its header");
    }
    if (!std::equal(magic.begin(), magic.end(), file.begin())) {
        return std::unexpected("the file does not begin with the key file magic");
    }
    const std::uint8_t version = file[magic.size()];
    if (version != unstampedVersion && version != stampedVersion && version != markedVersion) {
        return std::unexpected("the file's format version is " + std::to_string(version) +
                               ", not 1, 2 or 3 (written by a newer version of the program?)");
    }
    const std::size_t headerLength = version == markedVersion    ? markedHeaderLength
                                     : version == stampedVersion ? stampedHeaderLength
                                                                 : unstampedHeaderLength;
    // After this check the fixed fields and the trailer can be read, and the subtraction in the
    // length check below cannot wrap.
    if (file.size() < headerLength + trailerLength) {
        return std::unexpected("the file is shorter than its header");
    }
    const std::uint64_t length = getU32(file.subspan(lengthAt, 4));
    const std::uint64_t marksLength = version == markedVersion ? getU32(file.subspan(marksLengthAt, 4)) : 0;
    // The sum is taken in 64 bits, so two large 32-bit lengths cannot wrap round to a matching
    // value. A version 2 file with a 32-byte payload has 17 + 32 + 4 = 53 bytes, and anything
    // longer or shorter is refused.
    if (length + marksLength != file.size() - headerLength - trailerLength) {
        return std::unexpected("the file's length does not match its header");
    }
    const std::size_t body = headerLength + static_cast<std::size_t>(length + marksLength);
    // body counts everything but the last four bytes, which hold the checksum.
    if (crc32(file.first(body)) != getU32(file.subspan(body, 4))) {
        return std::unexpected("the file's checksum does not match its contents");
    }
    StoredItem item;
    if (version != unstampedVersion) {
        item.stamp = getLittleEndian(file.subspan(stampAt, 8), 8);
    }
    if (version == markedVersion) {
        // The marks follow the payload, so their start depends on the payload's length.
        const auto text = file.subspan(headerLength + static_cast<std::size_t>(length),
                                       static_cast<std::size_t>(marksLength));
        auto marks = marksFrom(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        if (!marks) {
            return std::unexpected(marks.error());
        }
        item.marks = std::move(*marks);
    }
    const auto payload = file.subspan(headerLength, static_cast<std::size_t>(length));
    item.bytes.assign(payload.begin(), payload.end());
    return item;
}

FileKeyStore::FileKeyStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

// The environment comes in as a function, so a caller can supply its own values. An empty or
// relative XDG_DATA_HOME falls through to HOME, which must be absolute as well.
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

// An empty account is allowed and gives a name ending in "@"; an empty service is not.
KeyStoreResult<std::filesystem::path> FileKeyStore::pathOf(const ItemName& name) const {
    if (name.service.empty()) {
        return std::unexpected(KeyStoreError::invalidName("the service is empty"));
    }
    std::string file;
    appendEscaped(file, name.service);
    file.push_back('@');
    appendEscaped(file, name.account);
    // The limit counts escaped characters, where one byte may take three. At 247 the temporary
    // name has 1 + 247 + 7 = 255 characters, just within the limit.
    if (file.size() > maxNameLength) {
        return std::unexpected(KeyStoreError::invalidName("the name is too long for a file name"));
    }
    return folder_ / file;
}

// There is no way to return an error here, so a name that has no path is answered with the folder.
std::string FileKeyStore::locate(const ItemName& name) const {
    const auto path = pathOf(name);
    return path ? path->string() : folder_.string();
}

// False means only that the folder is missing and create is unset; a folder that exists but is
// unsuitable is an error. An existing folder with wrong permissions is refused, not repaired.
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
        // An absolute path starts with "/", where mkdir reports EEXIST like for any folder already
        // there. Existing parents keep their permissions.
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
    // A folder just created takes the same checks, because info was read again after the chmod.
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(KeyStoreError::unreadable(folder_.string(), ENOTDIR));
    }
    if (!privateMode(info)) {
        return std::unexpected(KeyStoreError::insecurePermissions(folder_.string(), permissionBits(info)));
    }
    return true;
}

// Takes no mutex: a writer swaps the file in by rename, so opening it yields either the old item
// or the new one whole.
KeyStoreResult<std::optional<StoredItem>> FileKeyStore::read(const ItemName& name) {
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
    return readFile(*path);
}

KeyStoreResult<std::optional<StoredItem>> FileKeyStore::readFile(const std::filesystem::path& path) const {
    const std::string where = path.string();
    // O_NOFOLLOW makes the open fail if the item's name is a symbolic link, and O_NONBLOCK keeps
    // it from waiting for a writer if the name is a FIFO.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(KeyStoreError::unreadable(where, errno));
    }
    struct stat info {};
    // fstat looks at the file that was opened, so the checks below hold for the very file that is
    // read, even if the name is replaced meanwhile.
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
    // Bounds the allocation below. The largest file allowed is 21 + 1048576 + 65536 + 4 = 1114137
    // bytes, which fits whatever write accepts.
    if (size > markedHeaderLength + maxItemBytes + FileKeyStore::maxMarksBytes + trailerLength) {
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
        // The file ended before the size fstat gave; the decoder then judges the shorter contents.
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    file.resize(done);

    // The decoded item holds its own copy of the payload, so the raw buffer can be wiped before
    // the result is looked at, on success and failure alike.
    auto item = decodeItemFile(file);
    wipe(file);
    if (!item) {
        return std::unexpected(KeyStoreError::corrupt(where, item.error()));
    }
    return std::move(*item);
}

// Locks are taken in a fixed order, first the mutex and then the folder lock, and the folder must
// exist before it can be opened for locking.
KeyStoreResult<void> FileKeyStore::write(const ItemName& name, std::span<const std::uint8_t> bytes,
                                         std::optional<std::uint64_t> stamp, const std::optional<ItemMarks>& marks) {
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
    // An unstamped write neither compares stamps nor takes the folder lock. It replaces whatever
    // is stored, stamped or not, and keeps no marks.
    if (!stamp) {
        return replaceFile(*path, bytes, stamp, {});
    }
    // The size limit is the one readFile allows for, so marks accepted here do not make the file
    // too large to read back.
    if (marks && (!marksFit(*marks) || marksText(*marks).size() > FileKeyStore::maxMarksBytes)) {
        return std::unexpected(KeyStoreError::invalidName("the marks of " + where + " are not short words of letters and digits"));
    }
    // Another process's stamped write waits here until this one has renamed
    // its file, so that each compares its stamp with the copy it replaces.
    const UniqueFd folderLock(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderLock) {
        return std::unexpected(KeyStoreError::writeFailed(folder_.string(), "open folder", errno));
    }
    // Only a signal leads to another try. The lock lasts while folderLock stays open, which has to
    // be until replaceFile has returned.
    while (::flock(folderLock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return std::unexpected(KeyStoreError::writeFailed(folder_.string(), "lock folder", errno));
        }
    }
    // A damaged file holds no copy to keep, and is replaced as an unstamped
    // write would; one that cannot be read, or is not private, might hold a
    // newer copy and is left alone.
    const auto stored = readFile(*path);
    if (!stored && !stored.error().is<KeyStoreError::Corrupt>()) {
        return std::unexpected(stored.error());
    }
    // An equal stamp is refused too: with 7 stored, a write stamped 7 fails and one stamped 8 goes
    // through. A missing item or one without a stamp is replaced.
    if (stored && *stored && (*stored)->stamp && *(*stored)->stamp >= *stamp) {
        return std::unexpected(KeyStoreError::newerCopy(*(*stored)->stamp));
    }
    return replaceFile(*path, bytes, stamp, marks);
}

// Until the rename the old item is untouched, so a failure at any earlier step costs only the
// temporary file.
KeyStoreResult<void> FileKeyStore::replaceFile(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes,
                                               std::optional<std::uint64_t> stamp, const std::optional<ItemMarks>& marks) {
    const std::string where = path.string();
    std::vector<std::uint8_t> file = encodeItemFile(bytes, stamp, marks);

    // The temporary file lies in the same folder because rename works only within one file system.
    // mkostemp writes the chosen characters into this string, which later names the file to rename
    // or remove.
    std::string temporary = (folder_ / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        wipe(file);
        return std::unexpected(KeyStoreError::writeFailed(where, "create temporary file", error));
    }
    // errno is saved first, since the clean-up calls may overwrite it before it is reported.
    const auto fail = [&](const char* operation) {
        const int error = errno;
        fd.reset();
        ::unlink(temporary.c_str());
        wipe(file);
        return std::unexpected(KeyStoreError::writeFailed(where, operation, error));
    };
    // mkostemp's mode is still subject to the umask; this sets exactly 0600 before any secret byte
    // is written.
    if (::fchmod(fd.get(), 0600) != 0) {
        return fail("set permissions");
    }
    if (!writeAll(fd.get(), file)) {
        return fail("write");
    }
    // The contents must reach the disk before the rename, or a crash could leave the item's name
    // on an incomplete file.
    if (::fsync(fd.get()) != 0) {
        return fail("flush");
    }
    // The descriptor is released first so that fail does not close it a second time. close can
    // still report a write error, so its result counts.
    if (::close(fd.release()) != 0) {
        return fail("close");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail("replace");
    }
    // The new item is in place by now, so the outcome of the folder sync below does not change the
    // result.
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
    // The range starts one past the dot, so exactly the six random characters are tested.
    return std::all_of(name.end() - suffix + 1, name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

// Goes by file names and types and opens no item, so a damaged one counts as well. One match
// settles the answer and ends the walk.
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

// Works as far as it can and reports no errors: an unusable folder gives 0, and a file that cannot
// be examined or removed is passed over. The mutex keeps it away from a write in progress in this
// process, whatever the minimum age.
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
        // lstat judges a symbolic link as the link itself, so it is skipped as not being a regular
        // file.
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec)));
        // With the default of 60 seconds, a file 59 seconds old stays. A modification time in the
        // future gives a negative age, and with a minimum age of zero or more that file stays too.
        if (now - written < minimumAge) {
            continue;
        }
        if (::unlink(entry.path().c_str()) == 0) {
            ++removed;
        }
    }
    // One sync after the loop covers all the removals, and none is needed when nothing changed.
    if (removed > 0) {
        (void)platform::files::syncFolder(folder_);
    }
    return removed;
}

// Removes the file by name without opening it, so a damaged item can be erased too. Its stamp goes
// with it, and a later write with a lower stamp is then accepted.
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
    // An item that is already gone counts as erased, so erasing twice succeeds.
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
