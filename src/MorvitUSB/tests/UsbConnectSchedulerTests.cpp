/*
 * Drives UsbConnectScheduler and UsbDeviceFilter with made-up instants, without sockets or timers.
 * A tracked device waits until due hands it out, which marks it as connecting and counts an
 * attempt; connected, failed or refused then reports how that went. A failure or refusal sets it
 * waiting again with a later due time, until the fifth refusal gives it up and forget clears the
 * entry. The tests make these calls in that order and read states, counters and due times back.
 */
#include "MorvitUSB/UsbConnectScheduler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "MorvitUSB/UsbDeviceFilter.h"

namespace morvit_usb {
namespace {

// Nanoseconds in a millisecond. at() takes nanoseconds, so a bare at(100) is 100 ns while 250 * ms
// is a quarter of a second.
constexpr std::uint64_t ms = 1'000'000;

constexpr base::Instant at(std::uint64_t nanos) {
    return base::Instant::fromNanoseconds(nanos);
}

// The defaults describe a device that the strict filter accepts; a test overrides the one property
// it wants turned down.
UsbDevice device(std::int64_t id, std::optional<std::string> type = "USB",
                 std::optional<std::int64_t> product = 4779) {
    return UsbDevice{id, std::move(type), product, std::nullopt};
}

TEST(UsbDeviceFilterTest, AcceptsOnlyIPadsOnACable) {
    using Verdict = UsbDeviceFilter::Verdict;
    // strict is the verdict of a default filter, anyProduct that of a filter built with true.
    struct Case {
        UsbDevice device;
        Verdict strict;
        Verdict anyProduct;
    };
    // The flag relaxes the product check and nothing else: product 4776 or a missing product
    // becomes accept, while a Network device stays notUSB. The connection type is compared with
    // its case, so "usb" does not pass, and a missing type counts as not USB.
    const std::vector<Case> cases{
        {device(1), Verdict::accept, Verdict::accept},
        {device(1, "USB", 4776), Verdict::notAniPad, Verdict::accept},
        {device(1, "USB", std::nullopt), Verdict::notAniPad, Verdict::accept},
        {device(1, "Network"), Verdict::notUSB, Verdict::notUSB},
        {device(1, "usb"), Verdict::notUSB, Verdict::notUSB},
        {device(1, std::nullopt), Verdict::notUSB, Verdict::notUSB},
    };
    for (const auto& [tested, strict, anyProduct] : cases) {
        EXPECT_EQ(UsbDeviceFilter{}.verdict(tested), strict) << tested.describe();
        EXPECT_EQ(UsbDeviceFilter{true}.verdict(tested), anyProduct) << tested.describe();
    }
}

TEST(UsbDeviceFilterTest, CaseNames) {
    std::vector<std::string> verdicts;
    // Walks the enum itself, so adding or reordering a case breaks this check until the expected
    // names follow.
    for (const auto verdict : base::allCases<UsbDeviceFilter::Verdict>) {
        verdicts.emplace_back(describe(verdict));
    }
    EXPECT_EQ(verdicts, (std::vector<std::string>{"accept", "notUSB", "notAniPad"}));
    std::vector<std::string> attaches;
    for (const auto attach : base::allCases<UsbConnectScheduler::Attach>) {
        attaches.push_back(describe(attach));
    }
    EXPECT_EQ(attaches, (std::vector<std::string>{"tracked", "alreadyTracked", "full"}));
    EXPECT_EQ(UsbConnectScheduler::State::waiting(at(250 * ms)).describe(), "waiting(due: 250000000)");
    EXPECT_EQ(UsbConnectScheduler::State::gaveUp().describe(), "gaveUp");
}

TEST(UsbConnectSchedulerTest, TracksAtMostEightDevices) {
    UsbConnectScheduler scheduler;
    for (std::int64_t id = 1; id <= 8; ++id) {
        EXPECT_EQ(scheduler.track(device(id), at(0)), UsbConnectScheduler::Attach::tracked);
    }
    EXPECT_EQ(scheduler.track(device(9), at(0)), UsbConnectScheduler::Attach::full);
    // The table is full here, yet a known device gives alreadyTracked, so that test comes before
    // the limit. The entry keeps the device it was first tracked with; the new product 1 is not
    // taken over.
    EXPECT_EQ(scheduler.track(device(3, "USB", 1), at(0)), UsbConnectScheduler::Attach::alreadyTracked);
    EXPECT_EQ(scheduler.entries().at(3).device, device(3));
    EXPECT_EQ(scheduler.deviceIDs(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(scheduler.state(9).has_value());
}

TEST(UsbConnectSchedulerTest, DueHandsOutEachWaitingDeviceOnceLowestFirst) {
    UsbConnectScheduler scheduler;
    scheduler.track(device(7), at(100));
    scheduler.track(device(2), at(100));
    scheduler.track(device(4), at(150));
    EXPECT_EQ(scheduler.nextDue(), at(100));
    EXPECT_TRUE(scheduler.due(at(99)).empty());
    // The due time itself counts as due: nothing at 99, two devices at 100. Devices with equal
    // times come in ID order, 2 before 7, although 7 was tracked first.
    EXPECT_EQ(scheduler.due(at(100)), (std::vector<UsbDevice>{device(2), device(7)}));
    // The same instant hands out nothing more, because both devices are now connecting. This keeps
    // a caller from opening two connections to one device.
    EXPECT_TRUE(scheduler.due(at(100)).empty());
    EXPECT_EQ(scheduler.state(2), UsbConnectScheduler::State::connecting());
    EXPECT_EQ(scheduler.attempts(2), 1);
    // Connecting devices have no due time, so the next one is that of device 4.
    EXPECT_EQ(scheduler.nextDue(), at(150));
}

TEST(UsbConnectSchedulerTest, FailureBackoffGrowsWithAttempts) {
    struct Case {
        int attempts;
        std::uint64_t wait;
    };
    // The wait is 250 ms after the first attempt, 500 ms after the second and 1 s from the third
    // on, then 5 s from attempt 300. The pairs 2 and 3 and 299 and 300 sit on either side of a
    // change.
    const std::vector<Case> cases{{1, 250 * ms},    {2, 500 * ms},    {3, 1000 * ms},  {10, 1000 * ms},
                                  {299, 1000 * ms}, {300, 5000 * ms}, {301, 5000 * ms}};
    // 10^15 ns, about eleven and a half days, which is past the due times these cases produce, so
    // each due call hands the device out.
    constexpr std::uint64_t later = 1'000'000 * 1000 * ms;
    for (const auto& [attempts, wait] : cases) {
        UsbConnectScheduler scheduler;
        scheduler.track(device(1), at(0));
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            ASSERT_EQ(scheduler.due(at(later)).size(), 1U);
            // The last failure happens at 1000 and the earlier ones at 0. For three attempts the
            // due time must then be 1000 + 1000 * ms, which shows that the wait runs from the
            // failure and not from the attempt at the much later instant.
            scheduler.failed(1, at(attempt == attempts ? 1000 : 0));
        }
        EXPECT_EQ(scheduler.attempts(1), attempts);
        EXPECT_EQ(scheduler.state(1), UsbConnectScheduler::State::waiting(at(1000 + wait))) << attempts;
    }
}

TEST(UsbConnectSchedulerTest, SuccessResetsTheBackoff) {
    UsbConnectScheduler scheduler;
    scheduler.track(device(1), at(0));
    for (int attempt = 0; attempt < 3; ++attempt) {
        (void)scheduler.due(at(UINT64_MAX));
        scheduler.failed(1, at(0));
    }
    (void)scheduler.due(at(UINT64_MAX));
    scheduler.connected(1);
    EXPECT_EQ(scheduler.state(1), UsbConnectScheduler::State::connected());
    EXPECT_EQ(scheduler.attempts(1), 0);
    // A link lost after it was up starts from the shortest wait again. Had the three earlier
    // failures still counted, the wait would be longer than 250 ms.
    scheduler.failed(1, at(1000));
    EXPECT_EQ(scheduler.state(1), UsbConnectScheduler::State::waiting(at(1000 + 250 * ms)));
}

TEST(UsbConnectSchedulerTest, FiveRefusalsGiveUpUntilForgotten) {
    UsbConnectScheduler scheduler;
    scheduler.track(device(1), at(0));
    std::uint64_t t = 0;
    for (int refusal = 1; refusal <= 4; ++refusal) {
        ASSERT_EQ(scheduler.due(at(t)).size(), 1U);
        // Getting connected clears the attempts but not the refusals; otherwise a device that
        // connects and is then refused would never reach five.
        scheduler.connected(1);
        scheduler.refused(1, at(t));
        EXPECT_EQ(scheduler.state(1), UsbConnectScheduler::State::waiting(at(t + 2000 * ms)));
        t += 2000 * ms;
    }
    ASSERT_EQ(scheduler.due(at(t)).size(), 1U);
    // This refusal comes without a connected call before it and counts just the same.
    scheduler.refused(1, at(t));
    EXPECT_EQ(scheduler.state(1), UsbConnectScheduler::State::gaveUp());
    EXPECT_EQ(scheduler.refusals(1), 5);
    // A late failure report must not bring a device that was given up back to waiting.
    scheduler.failed(1, at(t));
    EXPECT_EQ(scheduler.state(1), UsbConnectScheduler::State::gaveUp());
    EXPECT_TRUE(scheduler.due(at(UINT64_MAX)).empty());
    EXPECT_FALSE(scheduler.nextDue().has_value());

    // Forgetting drops the entry with its counters, so tracking the same ID again starts with zero
    // refusals and is due at once. The second call finds nothing and returns false.
    EXPECT_TRUE(scheduler.forget(1));
    EXPECT_FALSE(scheduler.forget(1));
    scheduler.track(device(1), at(t));
    EXPECT_EQ(scheduler.refusals(1), 0);
    EXPECT_EQ(scheduler.attempts(1), 0);
    EXPECT_EQ(scheduler.due(at(t)).size(), 1U);
}

TEST(UsbConnectSchedulerTest, CallsForUntrackedDevicesChangeNothing) {
    UsbConnectScheduler scheduler;
    scheduler.track(device(1), at(0));
    const auto before = scheduler.entries();
    // Device 2 was not tracked. A late result for a device that has gone must neither create an
    // entry nor touch another one.
    scheduler.connected(2);
    scheduler.failed(2, at(5));
    scheduler.refused(2, at(5));
    EXPECT_EQ(scheduler.entries(), before);
    EXPECT_FALSE(scheduler.attempts(2).has_value());
}

TEST(UsbConnectSchedulerTest, DueTimesSaturateInsteadOfWrapping) {
    UsbConnectScheduler scheduler;
    scheduler.track(device(1), at(0));
    (void)scheduler.due(at(0));
    // Adding the 2 s wait would overflow and give an instant near zero, which would make the
    // device due straight away. The sum stops at the largest instant instead.
    scheduler.refused(1, at(UINT64_MAX - 1));
    EXPECT_EQ(scheduler.state(1), UsbConnectScheduler::State::waiting(at(UINT64_MAX)));
}

}  // namespace
}  // namespace morvit_usb
