#include "DiridaZurudidor/LeftRunning.h"

#include <mutex>

namespace dirida_zurudidor {

namespace {

// Never destroyed: read while the process ends.
struct Listed {
    std::mutex mutex;
    std::vector<std::string> parts;
};

Listed& listed() {
    static auto* const shared = new Listed;
    return *shared;
}

}  // namespace

void noteLeftRunning(std::string what) {
    Listed& shared = listed();
    const std::lock_guard lock(shared.mutex);
    shared.parts.push_back(std::move(what));
}

std::vector<std::string> leftRunning() {
    Listed& shared = listed();
    const std::lock_guard lock(shared.mutex);
    return shared.parts;
}

}  // namespace dirida_zurudidor
