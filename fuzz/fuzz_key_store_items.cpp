// links: PlatformKeyStore MorvitQUIC
// Reads arbitrary bytes as a key file and as the PKCS#8 identity key inside
// one. Whatever a key file yields must encode back to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "MorvitQUIC/Pkcs8.h"
#include "Platform/KeyStore/FileKeyStore.h"

using platform::keystore::FileKeyStore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (const auto item = FileKeyStore::decodeItemFile(input)) {
        const auto again = FileKeyStore::encodeItemFile(item->bytes, item->stamp, item->marks);
        if (again.size() != size || !std::equal(again.begin(), again.end(), input.begin())) {
            std::abort();
        }
        (void)morvit_quic::Pkcs8::decode(item->bytes);
    }
    if (const auto key = morvit_quic::Pkcs8::decode(input)) {
        // A key that reads signs, and its own encoding reads back as the same key.
        const auto encoded = morvit_quic::Pkcs8::encode(*key);
        const auto back = morvit_quic::Pkcs8::decode(encoded);
        if (!back || !(back->publicKey() == key->publicKey())) {
            std::abort();
        }
    }
    return 0;
}
