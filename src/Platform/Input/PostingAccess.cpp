#include "Platform/Input/PostingAccess.h"

#include <unistd.h>

#include "Platform/Input/X11Connection.h"

namespace platform::input {

bool uinputWritable(const char* path) {
    return path != nullptr && access(path, W_OK) == 0;
}

bool xtestPresent(const char* displayName) {
    std::expected<X11Connection, InputError> connection = X11Connection::connect(displayName);
    return connection && connection->hasExtension("XTEST");
}

}  // namespace platform::input
