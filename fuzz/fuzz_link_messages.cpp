// links: LinkFraming TabletMapping
// Runs every link-message decoder over the input. The decoders are strict, so
// anything that decodes must encode back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/AppIcon.h"
#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/InstalledAppList.h"
#include "LinkFraming/LinkText.h"
#include "LinkFraming/MacAway.h"
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/PeerInfo.h"

namespace lf = link_framing;

namespace {

// Tries the whole input against each message type on its own and aborts if an accepted message
// does not encode back to the same bytes. Types with the same decode, hasTag and encode shape
// share one template; icons, catalogs, the PNG header and plain text are checked by hand. No state
// passes between the checks, so none depends on an earlier one.
void require(bool condition) {
    if (!condition)
        std::abort();
}

// Both ranges have ends, so a difference in length alone makes this false.
bool same(std::span<const std::uint8_t> input, const std::vector<std::uint8_t>& encoded) {
    return std::equal(input.begin(), input.end(), encoded.begin(), encoded.end());
}

// Message needs an encode that returns plain bytes; one whose result must be tested first, as for
// AppCatalog, does not fit.
template <class Message>
void roundTrip(std::span<const std::uint8_t> input) {
    const auto message = Message::decode(input);
    if (!message)
        return;
    require(Message::hasTag(input));
    require(same(input, message->encode()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    roundTrip<lf::PeerInfo>(input);
    roundTrip<lf::AppKeyEdit>(input);
    roundTrip<lf::AppPickerRequest>(input);
    roundTrip<lf::InstalledAppsPage>(input);
    roundTrip<lf::AppIconChunk>(input);
    roundTrip<lf::CatalogChunk>(input);
    roundTrip<lf::FrontAppWatch>(input);
    roundTrip<lf::FrontApp>(input);
    roundTrip<lf::MacAwayWatch>(input);
    roundTrip<lf::MacAway>(input);
    roundTrip<lf::MappingConfig>(input);
    roundTrip<lf::MappingTarget>(input);

    if (const auto icon = lf::AppIcon::decode(input)) {
        const auto body = lf::AppIcon::encode(icon->bundleID, icon->png);
        require(body && same(input, *body));
    }
    if (const auto catalog = lf::AppCatalog::decode(input)) {
        const auto bytes = catalog->encode();
        require(bytes && same(input, *bytes));
    }
    // A header may be accepted only from more than 32 bytes.
    if (const auto header = lf::PNGHeader::parse(input))
        require(size > 32);
    if (const auto text = lf::LinkText::decode(input, 0, size, lf::LinkMessage::maxText8Bytes)) {
        // The text is no longer than the input it came from, so cutting it to size bytes must
        // change nothing.
        require(lf::LinkText::isValid(*text) && lf::LinkText::prefix(*text, size) == *text);
    }
    return 0;
}
