#include "MorvitQUIC/IdentityHome.h"

namespace morvit_quic {

namespace {

// No daemon's unique bus name is empty: writes held to it reach none.
constexpr std::string_view nobody;

}  // namespace

void IdentityHome::holdTo(const std::optional<std::string>& answerer) {
    store_->holdWritesTo(answerer ? *answerer : std::string(nobody));
}

std::optional<std::string> IdentityHome::lookAgain() {
    const std::lock_guard lock(mutex_);
    auto now = store_->answering();
    holdTo(now);
    return now;
}

void IdentityHome::settle(const std::optional<std::string>& answerer,
                          const morvit_link::PeerFingerprint& identity) {
    const std::lock_guard lock(mutex_);
    answerer_ = answerer;
    {
        const std::lock_guard keeping(keepingMutex_);
        identity_ = identity;
    }
    settled_ = true;
    holdTo(answerer);
}

void IdentityHome::unsettle() {
    const std::lock_guard lock(mutex_);
    // Before any identity was settled, no keyring holds one of this program's
    // that writes could harm: a first start makes its identity where the
    // store answers.
    if (settled_) {
        holdTo(answerer_);
    } else {
        store_->holdWritesTo(std::nullopt);
    }
}

bool IdentityHome::keepsBookOf(const morvit_link::PeerFingerprint& identity) const {
    const std::lock_guard lock(mutex_);
    return identity_ == identity;
}

void IdentityHome::whileKeeping(const morvit_link::PeerFingerprint& identity,
                                const std::function<void()>& write) {
    const std::lock_guard keeping(keepingMutex_);
    if (identity_ == identity) {
        write();
    }
}

std::optional<morvit_link::PeerFingerprint> IdentityHome::identity() const {
    const std::lock_guard lock(mutex_);
    return identity_;
}

std::optional<std::string> IdentityHome::answerer() const {
    const std::lock_guard lock(mutex_);
    return answerer_;
}

}  // namespace morvit_quic
