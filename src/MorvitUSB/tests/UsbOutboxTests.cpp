/*
 * Checks a bounded queue of outgoing bytes that is emptied through a caller-supplied write
 * function, and the text and hashing of link IDs. The tests put numbered bytes into an outbox and
 * drain it through a scripted writer, which hands back preset byte counts or errno values and
 * keeps what it took. Comparing those bytes with the expected prefix shows whether any were lost,
 * repeated or reordered.
 */
#include "MorvitUSB/UsbOutbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <expected>
#include <unordered_set>
#include <vector>

#include "MorvitUSB/UsbLinkEvent.h"

namespace morvit_usb {
namespace {

// Values count up from first and wrap after 255, so a byte's value shows its offset modulo 256.
std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t first = 0) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

// Plays back a script of write results and records what was written.
struct ScriptedWriter {
    explicit ScriptedWriter(std::deque<std::expected<std::size_t, int>> steps) : script(std::move(steps)) {}

    std::deque<std::expected<std::size_t, int>> script;
    std::vector<std::uint8_t> written;
    int calls = 0;

    std::expected<std::size_t, int> operator()(std::span<const std::uint8_t> offered) {
        ++calls;
        if (script.empty()) {
            // A used-up script acts like a full socket, which ends a drain without an error.
            return std::unexpected(EAGAIN);
        }
        const auto step = script.front();
        script.pop_front();
        if (step) {
            // A scripted count must not exceed the offered size, or this range runs past the span.
            written.insert(written.end(), offered.begin(),
                           offered.begin() + static_cast<std::ptrdiff_t>(*step));
        }
        return step;
    }
};

TEST(UsbOutboxTest, RefusesBeyondTheBoundAndCompactsOnAppend) {
    UsbOutbox outbox;
    EXPECT_TRUE(outbox.isEmpty());
    ASSERT_TRUE(outbox.append(bytes(UsbOutbox::maxPending)));
    EXPECT_FALSE(outbox.append(bytes(1)));
    EXPECT_TRUE(outbox.append({}));
    EXPECT_EQ(outbox.pendingCount(), UsbOutbox::maxPending);

    ScriptedWriter writer({100});
    ASSERT_TRUE(outbox.drain(writer));
    EXPECT_EQ(outbox.head(), 100U);
    // Draining 100 bytes freed exactly 100, so 101 are refused whole and 100 fit. The unsent
    // bytes, starting at value 100, then move to the front of the buffer.
    EXPECT_FALSE(outbox.append(bytes(101)));
    ASSERT_TRUE(outbox.append(bytes(100, 9)));
    EXPECT_EQ(outbox.head(), 0U);
    EXPECT_EQ(outbox.pending().size(), UsbOutbox::maxPending);
    EXPECT_EQ(outbox.pending().front(), static_cast<std::uint8_t>(100));
    EXPECT_EQ(outbox.pending().back(), static_cast<std::uint8_t>(9 + 99));
}

TEST(UsbOutboxTest, DrainFollowsWriteResults) {
    struct Case {
        const char* name;
        std::deque<std::expected<std::size_t, int>> script;
        bool result;
        std::size_t left;
    };
    const std::vector<Case> cases{
        {"all at once", {10}, true, 0},
        {"short writes continue", {3, 3, 4}, true, 0},
        {"EINTR repeats", {std::unexpected(EINTR), 10}, true, 0},
        {"EAGAIN keeps the rest", {4, std::unexpected(EAGAIN)}, true, 6},
        {"zero keeps the rest", {4, 0}, true, 6},
        {"other errors fail", {4, std::unexpected(EPIPE)}, false, 6},
    };
    for (const auto& [name, script, result, left] : cases) {
        UsbOutbox outbox;
        ASSERT_TRUE(outbox.append(bytes(10)));
        ScriptedWriter writer(script);
        EXPECT_EQ(outbox.drain(writer), result) << name;
        EXPECT_EQ(outbox.pendingCount(), left) << name;
        // With 6 left, the writer must hold values 0 to 3; a write after a short one resumes where
        // that one stopped.
        EXPECT_EQ(writer.written, bytes(10 - left)) << name;
        EXPECT_EQ(outbox.isEmpty(), left == 0) << name;
        if (left == 0) {
            EXPECT_TRUE(outbox.pending().empty()) << name;
            EXPECT_EQ(outbox.head(), 0U) << name;
        }
    }
}

TEST(UsbOutboxTest, DrainingAnEmptyOutboxWritesNothing) {
    UsbOutbox outbox;
    // Had drain called the writer, EPIPE would have made it fail.
    ScriptedWriter writer({std::unexpected(EPIPE)});
    EXPECT_TRUE(outbox.drain(writer));
    EXPECT_EQ(writer.calls, 0);
}

TEST(UsbLinkIDTest, DescriptionAndIdentity) {
    EXPECT_EQ((UsbLinkID{3, 12}).description(), "USB device 3 #12");
    // The repeated {3, 12} collapses, while a change in either field makes a new key.
    const std::unordered_set<UsbLinkID> ids{{3, 12}, {3, 13}, {4, 12}, {3, 12}};
    EXPECT_EQ(ids.size(), 3U);
}

}  // namespace
}  // namespace morvit_usb
