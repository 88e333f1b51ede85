#include "tools/tablet-probe/ReceiveSupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Platform/Input/PostingAccess.h"
#include "Platform/KeyStore/FileKeyStore.h"

namespace tablet_probe {

PostingPermission::PostingPermission(const char* uinputPath, const char* displayName)
    : PostingPermission(uinputPath,
                        [displayName] { return platform::input::X11Connection::connect(displayName); }) {}

PostingPermission::PostingPermission(const char* uinputPath, Connect connect)
    : uinputPath_(uinputPath), connect_(std::move(connect)) {}

duroro_daved_cg::PostingBackend PostingPermission::route() {
    using duroro_daved_cg::PostingBackend;
    if (platform::input::uinputWritable(uinputPath_)) {
        return PostingBackend::uinput;
    }
    if (connection_ && !connection_->isHealthy()) {
        connection_.reset();
    }
    if (!connection_) {
        auto connected = connect_();
        if (!connected) {
            return PostingBackend::none;
        }
        connection_ = std::move(*connected);
        // An extension does not come or go while a connection lives.
        xtest_ = connection_->hasExtension("XTEST");
    }
    return xtest_ ? PostingBackend::xtest : PostingBackend::none;
}

X11HeldInput::X11HeldInput(duroro_daved_core::TabletEventSink& sink, const char* displayName,
                           duroro_daved_cg::CommandKey command)
    : sink_(sink) {
    if (auto state = duroro_daved_cg::X11InputState::connect(displayName, command)) {
        state_.emplace(std::move(*state));
    }
}

duroro_daved_core::HeldInput X11HeldInput::current() {
    if (state_) {
        return state_->current();
    }
    duroro_daved_core::HeldInput held;
    held.modifiers = sink_.heldModifiers();
    return held;
}

std::optional<std::filesystem::path> ReceiverLock::defaultPath() {
    const auto folder = platform::keystore::FileKeyStore::defaultFolder(
        [](std::string_view name) -> std::optional<std::string> {
            const char* value = ::secure_getenv(std::string(name).c_str());
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        });
    if (!folder) {
        return std::nullopt;
    }
    return folder->parent_path() / "receiver.lock";
}

namespace {

std::expected<platform::files::UniqueFd, std::string> openLockFile(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    platform::files::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    return fd;
}

}  // namespace

std::expected<ReceiverLock, std::string> ReceiverLock::acquire(const std::filesystem::path& path,
                                                               std::string_view holder) {
    auto fd = openLockFile(path);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(errno == EWOULDBLOCK
                                   ? std::string("another receiver holds " + path.string())
                                   : "cannot lock " + path.string() + ": " + std::strerror(errno));
    }
    // The note only names the holder in refusals; the lock works without it.
    const std::string note = std::string(holder) + "\n";
    if (::ftruncate(fd->get(), 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(fd->get(), note.data(), note.size(), 0);
    }
    return ReceiverLock(std::move(*fd));
}

std::optional<std::string> ReceiverLock::heldBy(const std::filesystem::path& path) {
    if (!isHeld(path)) {
        return std::nullopt;
    }
    platform::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    std::array<char, 64> buffer{};
    const ssize_t got = fd ? ::pread(fd.get(), buffer.data(), buffer.size(), 0) : -1;
    const std::string_view note(buffer.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    for (const std::string_view known : {applicationHolder, receiveHolder}) {
        if (note.substr(0, note.find('\n')) == known) {
            return std::string(known);
        }
    }
    return std::string("another receiver");
}

bool ReceiverLock::isHeld(const std::filesystem::path& path) {
    platform::files::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        return false;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK;
    }
    ::flock(fd.get(), LOCK_UN);
    return false;
}

std::optional<std::string> toolHint(std::string_view logText) {
    struct Hint {
        std::string_view marks;
        std::string_view hint;
    };
    static constexpr std::array<Hint, 5> hints{{
        {"Choose Forget all iPads",
         "With this tool: stop it (Ctrl-C), run tablet-probe trust forget, then start it again."},
        {"Settings \u203A iPad",
         "This tool does not pair a cable iPad: pair it over Wi-Fi with the code first (tablet-probe "
         "receive --pair); the cable then works at once."},
        {"Choose Pair an iPad on this Mac",
         "With this tool: start it with tablet-probe receive --pair to show a pairing code."},
        {"the code this Mac shows", "This computer's code and QR code are printed below."},
        {"needs the owner's OK",
         "With this tool: unlock the login keyring (Secret Service), then start tablet-probe receive again."},
    }};
    for (const Hint& each : hints) {
        if (logText.find(each.marks) != std::string_view::npos) {
            return std::string(each.hint);
        }
    }
    return std::nullopt;
}

}  // namespace tablet_probe
