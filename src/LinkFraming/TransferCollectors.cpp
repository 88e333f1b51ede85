/*
 * Rebuilds app lists, icons and catalogs from parts that arrive one payload at a time. Each accept
 * decodes a part, hands it to the collector's PartAssembly, and reports incomplete until the last
 * part is in. The joined whole is then checked against the announced size and revision before it
 * is given out. Icons and catalogs share joinChunk, while app lists are joined as entries rather
 * than bytes.
 */
#include "LinkFraming/TransferCollectors.h"

#include <expected>

namespace link_framing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Step = transfer_detail::AssemblyStep;

// The bytes are whole only when they number exactly what was announced and
// hash to the announced revision.
bool matchesAnnouncement(const Bytes& joined, std::int64_t totalLength, std::uint32_t revision) {
    return static_cast<std::int64_t>(joined.size()) == totalLength &&
           LinkMessage::revisionHash(joined) == revision;
}

// Adds one decoded chunk of a byte transfer. Gives the joined bytes once the
// last chunk is in and they match the announcement, else the outcome to
// report now.
template <class Outcome, class Chunk>
std::expected<Bytes, Outcome> joinChunk(transfer_detail::PartAssembly<Bytes>& assembly, Chunk chunk) {
    // This copy must outlive the add: when the last chunk is in, the assembly clears its own key,
    // and the final check still needs the announced values.
    const typename transfer_detail::PartAssembly<Bytes>::Key key{
        .revision = chunk.revision, .parts = chunk.count, .whole = chunk.totalLength};
    Bytes joined;
    switch (assembly.add(key, chunk.index, std::move(chunk.data), joined)) {
        case Step::incomplete:
            return std::unexpected(Outcome::incomplete(assembly.received(), assembly.key().parts));
        // The assembly has already dropped all its parts. With 10 bytes announced and 6 held, a
        // new chunk of 5 ends here.
        case Step::overflow:
            return std::unexpected(Outcome::rejected());
        case Step::whole:
            break;
    }
    // The assembly only stops parts from passing the announced size, so a short total shows up
    // here: chunks of 6 and 3 for an announced 10 are rejected. The parts are gone by then, so the
    // transfer has to start again.
    if (!matchesAnnouncement(joined, key.whole, key.revision)) {
        return std::unexpected(Outcome::rejected());
    }
    return joined;
}

}  // namespace

InstalledAppsCollector::Outcome InstalledAppsCollector::accept(std::span<const std::uint8_t> payload) {
    auto page = InstalledAppsPage::decode(payload);
    if (!page) {
        return Outcome::rejected();
    }
    const decltype(assembly_)::Key key{
        .revision = page->revision, .parts = page->count, .whole = page->total};
    std::vector<InstalledAppList::App> joined;
    switch (assembly_.add(key, page->index, std::move(page->apps), joined)) {
        case Step::incomplete:
            return Outcome::incomplete(assembly_.received(), assembly_.key().parts);
        case Step::overflow:
            return Outcome::rejected();
        case Step::whole:
            break;
    }
    // The whole counts apps here, not bytes.
    if (static_cast<std::int64_t>(joined.size()) != key.whole) {
        return Outcome::rejected();
    }
    // The list is built from a copy, so that joined stays unchanged for the comparison below.
    InstalledAppList list(joined);
    // Anything the Mac's filter would have dropped, cut or merged means the pages lie.
    if (list.apps != joined || list.revision() != key.revision) {
        return Outcome::rejected();
    }
    return Outcome::complete({.list = std::move(list), .revision = key.revision});
}

AppIconReassembler::Outcome AppIconReassembler::accept(std::span<const std::uint8_t> payload) {
    auto chunk = AppIconChunk::decode(payload);
    if (!chunk) {
        return Outcome::rejected();
    }
    auto joined = joinChunk<Outcome>(assembly_, std::move(*chunk));
    if (!joined) {
        return joined.error();
    }
    auto icon = AppIcon::decode(*joined);
    if (!icon) {
        return Outcome::rejected();
    }
    return Outcome::complete({.icon = std::move(*icon)});
}

CatalogReassembler::Outcome CatalogReassembler::accept(std::span<const std::uint8_t> payload) {
    auto chunk = CatalogChunk::decode(payload);
    if (!chunk) {
        return Outcome::rejected();
    }
    // Read before the chunk is moved away, since the completed outcome reports it.
    const std::uint32_t revision = chunk->revision;
    auto joined = joinChunk<Outcome>(assembly_, std::move(*chunk));
    if (!joined) {
        return joined.error();
    }
    auto catalog = AppCatalog::decode(*joined);
    if (!catalog) {
        return Outcome::rejected();
    }
    return Outcome::complete({.catalog = std::move(*catalog), .revision = revision});
}

}  // namespace link_framing
