#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "Platform/KeyStore/KeyStore.h"

namespace key_store_doubles {

// The watches of a test store: each notice goes to every watch held, from
// the thread that sends it; dropping a watch waits for a notice it is being
// given. Watches may outlive the store.
class Notices {
public:
    std::unique_ptr<platform::keystore::KeyStoreWatch> watch(std::function<void()> changed) {
        const std::lock_guard lock(shared_->mutex);
        shared_->calls.push_back(std::move(changed));
        return std::make_unique<Watch>(shared_, std::prev(shared_->calls.end()));
    }
    // Sends every watch a notice; the store's own lock must not be held, as a
    // notice may look at the store at once.
    void announce() const {
        const std::lock_guard lock(shared_->mutex);
        for (const auto& call : shared_->calls) {
            call();
        }
    }
    // How many watches are held now.
    std::size_t held() const {
        const std::lock_guard lock(shared_->mutex);
        return shared_->calls.size();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::list<std::function<void()>> calls;
    };
    class Watch final : public platform::keystore::KeyStoreWatch {
    public:
        Watch(std::shared_ptr<Shared> shared, std::list<std::function<void()>>::iterator at)
            : shared_(std::move(shared)), at_(at) {}
        ~Watch() override {
            const std::lock_guard lock(shared_->mutex);
            shared_->calls.erase(at_);
        }

    private:
        std::shared_ptr<Shared> shared_;
        std::list<std::function<void()>>::iterator at_;
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace key_store_doubles
