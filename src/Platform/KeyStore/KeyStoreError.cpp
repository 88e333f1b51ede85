/*
 * Turns key store errors and backend kinds into text. KeyStoreError::describe picks a sentence by
 * the kind of error held and fills in its path, reason, stamp, mode or error number, the last two
 * through the helpers here. Nothing here keeps state or reads errno, so the number must already be
 * in the error.
 */
#include <cstring>

#include "Base/Overloaded.h"
#include "Platform/KeyStore/KeyStore.h"

namespace platform::keystore {

namespace {

std::string errorText(int errorNumber) {
    // strerror is not thread-safe; strerrordesc_np reads a constant table.
    const char* text = strerrordesc_np(errorNumber);
    // A number the table does not know gives null, so the number itself is shown.
    return text != nullptr ? text : "error " + std::to_string(errorNumber);
}

std::string octalMode(std::uint32_t mode) {
    std::string digits;
    // Shifts 9, 6, 3 and 0 give four digits, leading zero kept: 0100644 becomes "0644", the file
    // type bits above them being dropped.
    for (int shift = 9; shift >= 0; shift -= 3) {
        digits.push_back(static_cast<char>('0' + ((mode >> shift) & 7U)));
    }
    return digits;
}

}  // namespace

// NotingStore writes these words as the note's first line and compares them on later runs. With a
// word changed, an existing note would seem to name another store.
std::string_view backendName(KeyStoreBackend backend) {
    switch (backend) {
        case KeyStoreBackend::secretService:
            return "Secret Service";
        case KeyStoreBackend::files:
            return "files";
        case KeyStoreBackend::memory:
            return "memory";
    }
    return "unknown";
}

std::string KeyStoreError::describe() const {
    return std::visit(base::Overloaded{
                          [](const NeedsApproval&) {
                              // Made a std::string here because std::visit needs the same return
                              // type from every lambda, and a bare literal would give a const
                              // char*.
                              return std::string("the key store is locked and needs the owner's approval");
                          },
                          [](const Unavailable& e) { return "the key store is unavailable: " + e.reason; },
                          [](const Unreadable& e) {
                              return "key file " + e.path + " cannot be read: " + errorText(e.errorNumber);
                          },
                          [](const InsecurePermissions& e) {
                              return e.path + " can be reached by other users (mode " + octalMode(e.mode) +
                                     "); make it private to its owner (0700 for the folder, 0600 for files)";
                          },
                          [](const Corrupt& e) { return "key file " + e.path + " is damaged: " + e.reason; },
                          [](const NewerCopy& e) {
                              return "a newer copy of the item is stored (stamp " + std::to_string(e.stamp) +
                                     "); nothing was written over it";
                          },
                          [](const WriteFailed& e) {
                              return "key file " + e.path + " could not be written (" + e.operation +
                                     "): " + errorText(e.errorNumber);
                          },
                          [](const InvalidName& e) { return "invalid key store item name: " + e.reason; },
                          [](const OutOfReach& e) { return "the key store cannot be reached: " + e.reason; },
                      },
                      value_);
}

}  // namespace platform::keystore
