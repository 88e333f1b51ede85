// links: MorvitLink
// Input: scanned QR text. An invitation that parses has a clean, non-empty name
// and its own QR text parses back to it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "MorvitLink/LinkText.h"
#include "MorvitLink/PairingInvitation.h"

using namespace morvit_link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto invitation = PairingInvitation::parse(text);
    if (!invitation) {
        return 0;
    }
    const auto& name = invitation->serviceName();
    if (name.empty() || !LinkText::isClean(name) || invitation->secret().size() != 32 ||
        PairingInvitation::parse(invitation->qrText()) != invitation) {
        std::abort();
    }
    return 0;
}
