#include <gtest/gtest.h>

#include "DuroroDavedCore/SpikeCommand.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "LinkFraming/LinkHello.h"
#include "LinkFraming/LinkMessage.h"
#include "MorvitLink/UsbAuthMessage.h"

namespace morvit_quic {
namespace {

// An opened cable payload that begins with the authentication magic "QU" is
// read as an authentication message, so no application payload may begin with
// it. Every application payload of the cable opens with a four-byte tag read
// little-endian: a letter and "VRM" (link messages, hello, keepalive), "0VRM"
// (pen packets) or "CVRM" (command packets). Their second byte is always 'V'.
TEST(CablePayloads, NoneBeginsWithTheAuthenticationMagic) {
    const auto bytesOf = [](std::uint32_t tag) {
        return morvit_link::Bytes{static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
                                  static_cast<std::uint8_t>(tag >> 16), static_cast<std::uint8_t>(tag >> 24)};
    };
    std::vector<std::uint32_t> tags{link_framing::LinkHello::tag, link_framing::LinkKeepalive::tag,
                                    duroro_daved_core::SpikePacket::magic,
                                    duroro_daved_core::SpikeCommand::magic};
    for (int letter = 0; letter < 256; ++letter) {
        tags.push_back(link_framing::LinkMessage::tag(static_cast<char>(letter)));
    }
    for (const std::uint32_t tag : tags) {
        EXPECT_FALSE(morvit_link::UsbAuthMessage::hasMagic(bytesOf(tag))) << std::hex << tag;
    }
    const auto pen = duroro_daved_core::SpikePacket{}.encode();
    EXPECT_FALSE(morvit_link::UsbAuthMessage::hasMagic(pen));
    EXPECT_FALSE(morvit_link::UsbAuthMessage::hasMagic(link_framing::LinkKeepalive::payload));
}

}  // namespace
}  // namespace morvit_quic
