#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Time.h"
#include "Platform/KeyStore/KeyStore.h"

namespace receiver_peers {

// A TEST FIXTURE ONLY: the key store the receiver is given, in front of the
// keyrings of a test. It notes every call made from the receiver's own queue
// (the pen's road, which must never wait on a keyring), and can make the next
// write answer only after a span of the computer's clock, as a keyring that
// is slow to answer does.
class KeyringCalls final : public platform::keystore::KeyStore {
public:
    explicit KeyringCalls(std::shared_ptr<platform::keystore::KeyStore> inner) : inner_(std::move(inner)) {}

    // Whether a call is made from the receiver's queue now; nothing: never.
    void onRoad(std::function<bool()> onRoad) {
        const std::lock_guard lock(mutex_);
        onRoad_ = std::move(onRoad);
    }
    std::vector<std::string> callsOnTheRoad() const {
        const std::lock_guard lock(mutex_);
        return onTheRoad_;
    }
    // How many calls were made, from any queue.
    std::size_t calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // Runs step right after the next write, before its call returns: what
    // happens elsewhere while a keyring is still answering.
    void duringNextWrite(std::function<void()> step) {
        const std::lock_guard lock(mutex_);
        during_ = std::move(step);
    }
    // Runs step right before the next write is handed on.
    void beforeNextWrite(std::function<void()> step) {
        const std::lock_guard lock(mutex_);
        before_ = std::move(step);
    }
    // Runs step right before each write is handed on, from now on.
    void beforeEachWrite(std::function<void()> step) {
        const std::lock_guard lock(mutex_);
        beforeEach_ = std::move(step);
    }
    // The program that calls is gone: from now on no call reaches the
    // keyrings (each fails unavailable), whatever it still runs.
    void cut() {
        const std::lock_guard lock(mutex_);
        cut_ = true;
    }
    // The next write takes span of the computer's clock (passTime moves it).
    void slowNextWrite(base::Duration span, std::function<void(base::Duration)> passTime) {
        const std::lock_guard lock(mutex_);
        slowFor_ = span;
        passTime_ = std::move(passTime);
    }

    // Nothing scripted for the next write holds it any more (a step that
    // armed it and found nothing to write leaves it armed otherwise).
    void calm() {
        const std::lock_guard lock(mutex_);
        before_ = nullptr;
        during_ = nullptr;
        slowFor_ = {};
        passTime_ = nullptr;
        unanswered_ = false;
    }

    // The next write is done, and answered as by a keyring that did not
    // answer in time: the caller cannot tell that it landed.
    void unansweredNextWrite() {
        const std::lock_guard lock(mutex_);
        unanswered_ = true;
    }

    platform::keystore::KeyStoreBackend backend() const override { return inner_->backend(); }
    std::string locate(const platform::keystore::ItemName& name) const override { return inner_->locate(name); }
    platform::keystore::KeyStoreResult<std::optional<platform::keystore::StoredItem>> read(
        const platform::keystore::ItemName& name) override {
        note("read " + name.service);
        if (isCut()) {
            return std::unexpected(gone());
        }
        return inner_->read(name);
    }
    platform::keystore::KeyStoreResult<void> write(const platform::keystore::ItemName& name,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        note("write " + name.service);
        if (isCut()) {
            return std::unexpected(gone());
        }
        std::function<void()> before;
        std::function<void()> beforeEach;
        {
            const std::lock_guard lock(mutex_);
            before = std::exchange(before_, nullptr);
            beforeEach = beforeEach_;
        }
        if (beforeEach) {
            beforeEach();
        }
        if (before) {
            before();
        }
        auto written = inner_->write(name, bytes, stamp, marks);
        std::function<void(base::Duration)> passTime;
        std::function<void()> during;
        base::Duration span;
        bool unanswered = false;
        {
            const std::lock_guard lock(mutex_);
            unanswered = std::exchange(unanswered_, false);
            passTime = std::exchange(passTime_, nullptr);
            during = std::exchange(during_, nullptr);
            span = slowFor_;
        }
        if (passTime) {
            passTime(span);
        }
        if (during) {
            during();
        }
        if (unanswered && written) {
            return std::unexpected(
                platform::keystore::KeyStoreError::unavailable("the keyring did not answer in time"));
        }
        return written;
    }
    platform::keystore::KeyStoreResult<void> erase(const platform::keystore::ItemName& name) override {
        note("erase " + name.service);
        if (isCut()) {
            return std::unexpected(gone());
        }
        return inner_->erase(name);
    }
    platform::keystore::KeyStoreResult<void> requestApproval() override {
        note("requestApproval");
        if (isCut()) {
            return std::unexpected(gone());
        }
        return inner_->requestApproval();
    }
    platform::keystore::KeyStoreResult<platform::keystore::KeyStoreState> inspect() override {
        note("inspect");
        if (isCut()) {
            return std::unexpected(gone());
        }
        return inner_->inspect();
    }
    std::unique_ptr<platform::keystore::KeyStoreWatch> watch(std::function<void()> changed) override {
        note("watch");
        return inner_->watch(std::move(changed));
    }
    std::optional<std::string> answering() override {
        note("answering");
        if (isCut()) {
            return std::nullopt;
        }
        return inner_->answering();
    }
    void holdWritesTo(std::optional<std::string> answerer) override {
        if (!isCut()) {
            inner_->holdWritesTo(std::move(answerer));
        }
    }
    void dismissPrompts() override { inner_->dismissPrompts(); }
    // One call at a time, in the order made: a scripted answer of the
    // keyring behind reaches the call it is meant for.
    bool takesCallsAtOnce() const override { return false; }
    bool notedAsHoldingKeys() override { return inner_->notedAsHoldingKeys(); }
    std::optional<std::string> notedIdentity(std::string_view label) override { return inner_->notedIdentity(label); }
    void noteHoldingKeys() override {
        if (!isCut()) {
            inner_->noteHoldingKeys();
        }
    }
    void noteIdentity(std::string_view label, std::string_view fingerprint) override {
        if (isCut()) {
            return;
        }
        inner_->noteIdentity(label, fingerprint);
    }

private:
    bool isCut() const {
        const std::lock_guard lock(mutex_);
        return cut_;
    }
    static platform::keystore::KeyStoreError gone() {
        return platform::keystore::KeyStoreError::unavailable("the program that asked is gone");
    }
    void note(const std::string& what) {
        std::function<bool()> onRoad;
        {
            const std::lock_guard lock(mutex_);
            ++calls_;
            onRoad = onRoad_;
        }
        if (onRoad && onRoad()) {
            const std::lock_guard lock(mutex_);
            onTheRoad_.push_back(what);
        }
    }

    std::shared_ptr<platform::keystore::KeyStore> inner_;
    mutable std::mutex mutex_;
    std::function<bool()> onRoad_;
    std::vector<std::string> onTheRoad_;
    std::size_t calls_ = 0;
    base::Duration slowFor_;
    std::function<void(base::Duration)> passTime_;
    std::function<void()> during_;
    std::function<void()> before_;
    std::function<void()> beforeEach_;
    bool cut_ = false;
    bool unanswered_ = false;
};

}  // namespace receiver_peers
