/*
 * Turns a peer's fingerprint and label into one self-contained message and back. The constructor
 * cleans the label, which keeps it short enough for encode to write its length in one byte.
 * Decoding is strict: it wants the exact prefix, a label that is already clean, and nothing left
 * over.
 */
#include "MorvitLink/IdentityAnnouncement.h"

#include "MorvitLink/LinkText.h"

namespace morvit_link {

IdentityAnnouncement::IdentityAnnouncement(PeerFingerprint fingerprint, std::string_view label)
    : fingerprint_(fingerprint), label_(LinkText::clean(label)) {}

Bytes IdentityAnnouncement::encode() const {
    LinkWireWriter writer;
    writer.bytes(magic);
    writer.uint8(version);
    writer.bytes(fingerprint_.bytes());
    writer.uint8(static_cast<std::uint8_t>(label_.size()));
    writer.bytes({reinterpret_cast<const std::uint8_t*>(label_.data()), label_.size()});
    return writer.take();
}

bool IdentityAnnouncement::isAnnouncement(ByteView bytes) {
    return bytes.size() >= 2 && bytes[0] == magic[0] && bytes[1] == magic[1];
}

LinkResult<IdentityAnnouncement> IdentityAnnouncement::decode(ByteView bytes) {
    if (bytes.size() > maxSize) {
        return fail(LinkWireError::payloadTooLarge(static_cast<std::int64_t>(bytes.size()),
                                                   static_cast<std::int64_t>(maxSize)));
    }
    if (bytes.empty()) {
        return fail(LinkWireError::truncated());
    }
    // Each prefix byte is judged as soon as it is there, so short input gets the most telling
    // error: a lone 0x51 is truncated, while a lone 0x00 is bad magic.
    if (bytes[0] != magic[0]) {
        return fail(LinkWireError::badMagic());
    }
    if (bytes.size() < 2) {
        return fail(LinkWireError::truncated());
    }
    if (bytes[1] != magic[1]) {
        return fail(LinkWireError::badMagic());
    }
    if (bytes.size() < 3) {
        return fail(LinkWireError::truncated());
    }
    if (bytes[2] != version) {
        return fail(LinkWireError::unsupportedVersion(bytes[2]));
    }
    LinkWireReader reader(bytes, 3);
    const auto fingerprint = reader.view(PeerFingerprint::length);
    if (!fingerprint) {
        return fail(fingerprint.error());
    }
    const auto length = reader.uint8();
    if (!length) {
        return fail(length.error());
    }
    const auto labelBytes = reader.view(*length);
    if (!labelBytes) {
        return fail(labelBytes.error());
    }
    // An unclean label is refused rather than repaired, because the constructor would otherwise
    // clean it silently and the result would no longer match the bytes received.
    const std::string label(labelBytes->begin(), labelBytes->end());
    if (*length > LinkText::maxBytes || !LinkText::isClean(label)) {
        return fail(LinkWireError::invalidField("label"));
    }
    if (!reader.isAtEnd()) {
        return fail(LinkWireError::trailingBytes(static_cast<std::int64_t>(reader.remaining())));
    }
    return IdentityAnnouncement(*PeerFingerprint::make(*fingerprint), label);
}

}  // namespace morvit_link
