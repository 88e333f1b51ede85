/*
 * Converts the picker's two requests to and from their payload, and gives them a log text and a
 * hash. Both kinds share one layout, in which the request for the app list carries an identifier
 * of length zero.
 */
#include "LinkFraming/AppPickerRequest.h"

#include "LinkFraming/LinkText.h"

namespace link_framing {

std::optional<AppPickerRequest> AppPickerRequest::icon(std::string bundleID) {
    if (!BundleIDFormat::isValid(bundleID))
        return std::nullopt;
    return AppPickerRequest(Icon{std::move(bundleID)});
}

std::string AppPickerRequest::describe() const {
    if (const auto* request = as<Icon>())
        return "icon(bundleID: " + request->bundleID + ")";
    return "installedApps";
}

std::optional<AppPickerRequest> AppPickerRequest::decode(std::span<const std::uint8_t> payload) {
    // The bare header is a complete request for the app list, so exactly 7 bytes are accepted
    // here.
    if (payload.size() < headerBytes || payload.size() > maxPayloadBytes)
        return std::nullopt;
    LinkReader reader(payload);
    if (!reader.header(tag, version))
        return std::nullopt;
    // A kind of 0 matches neither case and ends in the default branch.
    const std::uint8_t kind = reader.u8().value_or(0);
    auto bundleID = reader.text8(BundleIDFormat::maxBytes);
    if (!bundleID || !reader.isAtEnd())
        return std::nullopt;
    switch (kind) {
        case installedAppsKind:
            // An identifier has no meaning for this kind; refusing it leaves one valid encoding of
            // the request.
            if (!bundleID->empty())
                return std::nullopt;
            return installedApps();
        case iconKind:
            // The factory checks the identifier, so an empty or malformed one gives none here.
            return icon(std::move(*bundleID));
        default:
            return std::nullopt;
    }
}

std::vector<std::uint8_t> AppPickerRequest::encode() const {
    LinkWriter writer(tag, maxPayloadBytes);
    writer.u8(version);
    if (const auto* request = as<Icon>()) {
        writer.u8(iconKind).text8(request->bundleID);
    } else {
        // The 0 is the identifier length, which the decoder reads for this kind too.
        writer.u8(installedAppsKind).u8(0);
    }
    return std::move(writer).payload();
}

}  // namespace link_framing

std::size_t std::hash<link_framing::AppPickerRequest>::operator()(
    const link_framing::AppPickerRequest& request) const noexcept {
    if (const auto* icon = request.as<link_framing::AppPickerRequest::Icon>()) {
        return std::hash<std::string>{}(icon->bundleID);
    }
    // This request has no fields, so all its instances are equal and must share one hash.
    return 0x1A2B3C4Du;
}
