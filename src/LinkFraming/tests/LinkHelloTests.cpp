/*
 * Fixes the eight-byte hello that opens a link: the tag HVRM, a little-endian 16-bit version, a
 * role byte and a reserved zero. Decoding is strict about length, role and the reserved byte but
 * accepts any version. isHello looks at the tag alone, so a damaged hello can still be recognised
 * as one. The keepalive tag is checked here too.
 */
#include "LinkFraming/LinkHello.h"

#include <gtest/gtest.h>

#include <vector>

namespace link_framing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each byte is widened before the shift, because a plain uint8_t would be promoted to signed int
// and a top byte of 0x80 or more would not fit after << 24.
std::uint32_t le32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

TEST(LinkHello, EncodesTagVersionRoleAndReserved) {
    EXPECT_EQ((LinkHello{LinkHello::Role::mac, 2}.encode()),
              (Bytes{'H', 'V', 'R', 'M', 0x02, 0x00, 0x02, 0x00}));
    // 0x0102 has two different bytes, so 02 01 in the output proves the low byte goes first.
    EXPECT_EQ((LinkHello{LinkHello::Role::iPad, 0x0102}.encode()),
              (Bytes{'H', 'V', 'R', 'M', 0x02, 0x01, 0x01, 0x00}));
}

TEST(LinkHello, TagsAreTheirBytesReadLittleEndian) {
    const std::uint8_t hello[] = {'H', 'V', 'R', 'M'};
    EXPECT_EQ(LinkHello::tag, le32(hello));
    // A keepalive is nothing but its four tag bytes.
    EXPECT_EQ(LinkKeepalive::payload, (std::array<std::uint8_t, 4>{'K', 'V', 'R', 'M'}));
    EXPECT_EQ(LinkKeepalive::tag, le32(LinkKeepalive::payload.data()));
}

TEST(LinkHello, RoundTripsEveryRoleAndVersion) {
    for (const auto role : base::allCases<LinkHello::Role>) {
        for (const std::uint16_t version : std::initializer_list<std::uint16_t>{0, 1, 2, 3, 0xFFFF}) {
            const LinkHello hello{role, version};
            const auto bytes = hello.encode();
            EXPECT_EQ(bytes.size(), LinkHello::byteCount);
            EXPECT_EQ(LinkHello::decode(bytes), hello);
        }
    }
}

TEST(LinkHello, RoleFromRaw) {
    EXPECT_EQ(base::fromRaw<LinkHello::Role>(1), LinkHello::Role::iPad);
    EXPECT_EQ(base::fromRaw<LinkHello::Role>(2), LinkHello::Role::mac);
    // 0 and 3 are the neighbours of the valid roles 1 and 2.
    for (const std::uint8_t raw : std::initializer_list<std::uint8_t>{0, 3, 255}) {
        EXPECT_FALSE(base::fromRaw<LinkHello::Role>(raw));
    }
}

TEST(LinkHello, MalformedHellosDoNotDecodeButStillLookLikeHellos) {
    struct Case {
        const char* name;
        Bytes payload;
        bool tagged;
    };
    // The last column is the expected isHello result: true for any payload of at least four bytes
    // that starts with HVRM, whatever its length or fields.
    const Case cases[] = {
        {"role 0", {'H', 'V', 'R', 'M', 2, 0, 0, 0}, true},
        {"role 3", {'H', 'V', 'R', 'M', 2, 0, 3, 0}, true},
        {"reserved set", {'H', 'V', 'R', 'M', 2, 0, 1, 1}, true},
        {"7 bytes", {'H', 'V', 'R', 'M', 2, 0, 1}, true},
        {"9 bytes", {'H', 'V', 'R', 'M', 2, 0, 1, 0, 0}, true},
        {"tag only", {'H', 'V', 'R', 'M'}, true},
        {"wrong tag", {'h', 'V', 'R', 'M', 2, 0, 1, 0}, false},
        {"keepalive", {'K', 'V', 'R', 'M'}, false},
        {"3 bytes", {'H', 'V', 'R'}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(LinkHello::decode(c.payload));
        EXPECT_EQ(LinkHello::isHello(c.payload), c.tagged);
    }
}

TEST(LinkHello, AnyVersionDecodes) {
    // The version is handed to the caller instead of failing the decode, so a session can name the
    // peer's version when it refuses it.
    for (const std::uint8_t version : std::initializer_list<std::uint8_t>{1, 3}) {
        const Bytes payload{'H', 'V', 'R', 'M', version, 0, 1, 0};
        const auto hello = LinkHello::decode(payload);
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->version, version);
        EXPECT_EQ(hello->role, LinkHello::Role::iPad);
    }
}

}  // namespace
}  // namespace link_framing
