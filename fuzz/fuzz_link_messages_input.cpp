// links: LinkFraming
// Runs the scroll, typed-text and result decoders and the three transfer
// collectors over arbitrary payloads. The input is a run of records, each a
// little-endian u16 length and that many bytes (a short last record takes what
// is left); every record is offered to every decoder and collector in turn.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "LinkFraming/AppPickerSearch.h"
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/TransferCollectors.h"
#include "LinkFraming/TypeText.h"

using namespace link_framing;

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Strict decoders accept only what their encoder writes.
template <class Message>
void decodeAndReencode(std::span<const std::uint8_t> payload) {
    if (const auto message = Message::decode(payload)) {
        require(Message::hasTag(payload));
        const auto again = message->encode();
        require(std::equal(again.begin(), again.end(), payload.begin(), payload.end()));
    }
}

template <class Collector>
void offer(Collector& collector, std::span<const std::uint8_t> payload) {
    const auto outcome = collector.accept(payload);
    if (const auto* incomplete = outcome.template as<typename Collector::Outcome::Incomplete>()) {
        require(incomplete->received >= 1 && incomplete->received < incomplete->of);
        require(collector.count() == incomplete->of);
    } else if (outcome.template is<typename Collector::Outcome::Complete>()) {
        require(collector.revision() == 0 && collector.count() == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    InstalledAppsCollector apps;
    AppIconReassembler icons;
    CatalogReassembler catalogs;

    std::size_t at = 0;
    while (at < input.size()) {
        std::size_t length = input[at];
        if (at + 1 < input.size()) {
            length |= std::size_t{input[at + 1]} << 8;
        }
        at = std::min(at + 2, input.size());
        const auto payload = input.subspan(at, std::min(length, input.size() - at));
        at += payload.size();

        decodeAndReencode<ScrollGesture>(payload);
        decodeAndReencode<TypeText>(payload);
        decodeAndReencode<TypeTextResult>(payload);
        offer(apps, payload);
        offer(icons, payload);
        offer(catalogs, payload);

        const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
        const std::string cleaned = TypeText::sanitized(text);
        require(cleaned.empty() || TypeText::isValidText(cleaned));
        (void)AppPickerSearch::matches(text, "com.example.App", text.substr(0, text.size() / 2));
        (void)SuggestedApps::rank(text);
    }
    return 0;
}
