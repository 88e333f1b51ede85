/*
 * Turns requests from the user interface and from connected devices into changed model state, a
 * saved copy in the defaults store and a matching call on the receiver. The usual order is to
 * change the member, save, then push a configuration that receiverConfiguration() builds afresh
 * from the members, so a member has to be updated before the push. Icons take a longer path:
 * sendAppIcon and appCatalogBytes look in the caches, loadIcon reads a missing one in the
 * background, and iconLoaded stores it, answers the waiting devices and sends a fuller catalogue.
 */
#include "DiridaZurudidor/CompanionModel.h"

#include <algorithm>
#include <set>

#include "DiridaZurudidorCore/CatalogBuilder.h"

namespace dirida_zurudidor {

using namespace dirida_zurudidor_core;

namespace {

// Bounds two containers: pickerIcons_ is emptied on an arrival that finds it this full, and
// iconRequests_ takes no further request once it holds this many.
constexpr std::size_t maxPickerIcons = 512;

}  // namespace

void CompanionModel::savePreferences() { saved(preferences_.save(defaults_)); }

void CompanionModel::pushConfiguration(morvit_receiver::ReceiverConfiguration configuration) {
    withReceiver([configuration = std::move(configuration)](ReceiverPort& receiver) {
        receiver.setConfiguration(configuration);
    });
}

void CompanionModel::pushConfigurationAndCatalog(morvit_receiver::ReceiverConfiguration configuration,
                                                 std::optional<std::vector<std::uint8_t>> catalog) {
    // The catalogue goes in a second call nested in the first, so the receiver has the new
    // configuration before the catalogue that belongs to it. The strong self keeps the model alive
    // until the nested call has been made.
    withReceiver([self = shared_from_this(), configuration = std::move(configuration),
                  catalog = std::move(catalog)](ReceiverPort& receiver) {
        receiver.setConfiguration(configuration);
        // Back on the main executor before the second call; the receiver may be gone by then.
        self->withReceiver([catalog](ReceiverPort& again) { again.setCatalog(catalog); });
    });
}

void CompanionModel::pushPostingAllowed(bool granted) {
    withReceiver([granted](ReceiverPort& receiver) { receiver.setPostingAllowed(granted); });
}

void CompanionModel::setUseUSB(bool on) {
    auto next = preferences_;
    next.useUSB = on;
    assign(preferences_, next, Property::preferences);
    savePreferences();
    // Built after assign, so the configuration already carries the new switch; built earlier it
    // would push the old one.
    pushConfiguration(receiverConfiguration());
}

void CompanionModel::setUseWiFi(bool on) {
    auto next = preferences_;
    next.useWiFi = on;
    assign(preferences_, next, Property::preferences);
    savePreferences();
    pushConfiguration(receiverConfiguration());
}

void CompanionModel::setMenuGlass(MenuGlass glass) {
    auto next = preferences_;
    next.menuGlass = glass;
    // Set even when the glass picked equals the current one, so the stored preferences show that
    // it was set here.
    next.menuGlassChosen = true;
    assign(preferences_, next, Property::preferences);
    savePreferences();
}

void CompanionModel::setOnboardingDone(bool done) {
    auto next = preferences_;
    next.onboardingDone = done;
    assign(preferences_, next, Property::preferences);
    savePreferences();
}

void CompanionModel::setPairingScope(PairingScope scope) {
    // Choosing the current scope again must not draw a new service name or write anything.
    if (scope == pairingScope_) {
        return;
    }
    // Going public draws a fresh random service name, before the scope changes and before the
    // configuration is pushed. If there is no seed, or no name can be made from it, the earlier
    // name stays and the scope still changes.
    if (scope == PairingScope::publicScope) {
        if (auto seed = system_.randomSeed()) {
            if (auto name = PrivateServiceName::make(*seed)) {
                assign(privateServiceName_, *name, Property::privateServiceName);
            }
        }
    }
    assign(pairingScope_, scope, Property::pairingScope);
    // Both stores are written even if the first write fails, and one outcome is reported. The
    // first failure wins: the preferences result replaces the scope result only when the scope was
    // saved and the preferences were not.
    auto result = PairingScopes::save(scope, defaults_);
    if (auto rest = preferences_.save(defaults_); result && !rest) {
        result = std::move(rest);
    }
    saved(result);
    pushConfiguration(receiverConfiguration());
}

void CompanionModel::setLaunchAtLogin(bool on) {
    if (auto failure = system_.setLoginItem(on)) {
        setLastError(*failure, morvit_diagnostics::DiagErrorCode::loginItemFailed);
    }
    // Read back after success and failure alike, so the model shows what the system holds rather
    // than what was asked for.
    readLaunchAtLogin();
}

// Call this after allowlist_ has changed: both the configuration's bundle IDs and the catalogue
// are derived from it here. The catalogue may go out with icons still missing; iconLoaded then
// sends another.
void CompanionModel::allowlistChanged() {
    saved(allowlist_.save(defaults_));
    auto configuration = receiverConfiguration();
    auto catalog = appCatalogBytes();
    pushConfigurationAndCatalog(std::move(configuration), std::move(catalog));
}

void CompanionModel::addAppKey(const std::string& bundleID, const std::string& name) {
    const bool added = allowlist_.add(bundleID, name);
    // Sent even when add() turned the app down; saving and pushing happen only for a real
    // addition.
    notify(Property::allowlist);
    if (added) {
        allowlistChanged();
    }
}

void CompanionModel::removeAppKey(const std::string& bundleID) {
    allowlist_.remove(bundleID);
    notify(Property::allowlist);
    allowlistChanged();
}

void CompanionModel::moveAppKeys(const std::set<std::size_t>& fromOffsets, std::size_t toOffset) {
    allowlist_.move(fromOffsets, toOffset);
    notify(Property::allowlist);
    allowlistChanged();
}

// Builds the catalogue at once from the icons at hand and starts loads for the rest, so the caller
// never waits for a file. A cached empty optional means the icon was tried and not found, and it
// is returned as it is without another load.
std::optional<std::vector<std::uint8_t>> CompanionModel::appCatalogBytes() {
    // Icons not read yet are loaded off the main thread; the catalogue follows once they are in.
    std::set<std::string> missing;
    auto bytes = CatalogBuilder::build(allowlist_.apps, [this, &missing](const AppKey& app, std::uint32_t) {
        if (const auto found = catalogIcons_.find(app.bundleID); found != catalogIcons_.end()) {
            return found->second;
        }
        if (const auto found = pickerIcons_.find(app.bundleID); found != pickerIcons_.end()) {
            // Copied over so that the catalogue keeps this icon when iconLoaded empties the picker
            // cache at its limit.
            catalogIcons_.insert(*found);
            return found->second;
        }
        missing.insert(app.bundleID);
        return std::optional<std::vector<std::uint8_t>>();
    });
    // A build that gives no bytes is shown as size 0.
    assign(catalogBytes_, bytes ? static_cast<std::int64_t>(bytes->size()) : std::int64_t{0},
           Property::catalogBytes);
    for (const std::string& bundleID : missing) {
        // The ID has to be marked before its icon arrives. Otherwise iconLoaded would take it for
        // a picker icon alone and send no new catalogue.
        catalogIconsLoading_.insert(bundleID);
        loadIcon(bundleID);
    }
    return bytes;
}

void CompanionModel::loadIcon(const std::string& bundleID) {
    // One read per app at a time. A second caller needs no read of its own, because iconLoaded
    // serves the waiting requests and the catalogue from the same result.
    if (!iconsLoading_.insert(bundleID).second) {
        return;
    }
    // The background job works on copies and never touches the model, which it holds weakly and
    // locks only back on the main executor. The executor itself is captured by reference, so it
    // has to outlive the job.
    std::weak_ptr<CompanionModel> weak = weak_from_this();
    auto icon = system_.appIconPNG;
    auto& main = main_;
    system_.background([weak, icon, bundleID, &main] {
        auto entry = CatalogBuilder::iconEntry(bundleID, [&icon, &bundleID](std::uint32_t edge) {
            return icon(bundleID, edge);
        });
        std::optional<std::vector<std::uint8_t>> png;
        if (entry) {
            png = std::move(entry->png);
        }
        // Posted even when no icon was found, since iconLoaded must clear the loading mark or this
        // app could not be read again.
        main.post([weak, bundleID, png = std::move(png)] {
            if (auto self = weak.lock()) {
                self->iconLoaded(bundleID, png);
            }
        });
    });
}

void CompanionModel::iconLoaded(const std::string& bundleID, const std::optional<std::vector<std::uint8_t>>& png) {
    iconsLoading_.erase(bundleID);
    // With 512 icons held, the next to arrive empties the cache and becomes its only entry. Icons
    // the catalogue uses stay in catalogIcons_.
    if (pickerIcons_.size() >= maxPickerIcons) {
        pickerIcons_.clear();
    }
    pickerIcons_[bundleID] = png;
    // The range returned is the tail where the predicate is false, here the requests for this app.
    // The peers are moved out and the tail erased before anything is sent, so a request is
    // answered at most once. The order of the remaining requests may change.
    const auto waiting = std::ranges::partition(iconRequests_, [&bundleID](const auto& request) {
        return request.first != bundleID;
    });
    std::vector<morvit_receiver::ReceiverPeer> answer;
    for (auto& request : waiting) {
        answer.push_back(std::move(request.second));
    }
    iconRequests_.erase(waiting.begin(), waiting.end());
    for (const auto& to : answer) {
        // A device that asked for an app without a readable icon gets no answer.
        if (png) {
            withReceiver([bundleID, png = *png, to](ReceiverPort& receiver) { receiver.sendAppIcon(bundleID, png, to); });
        }
    }
    // Nothing erased means that only a picker request wanted this icon, so the catalogue stays as
    // it is.
    if (catalogIconsLoading_.erase(bundleID) == 0) {
        return;
    }
    catalogIcons_[bundleID] = png;
    // Remembers across the whole batch whether at least one icon was found. With three missing and
    // one found, a single new catalogue goes out after the third result; with none found, none
    // goes out. The exchange resets the flag for the next batch.
    catalogIconsFound_ = catalogIconsFound_ || png.has_value();
    // Once the last one is in, the catalogue with its icons replaces the one without.
    if (catalogIconsLoading_.empty() && std::exchange(catalogIconsFound_, false)) {
        auto catalog = appCatalogBytes();
        withReceiver([catalog = std::move(catalog)](ReceiverPort& receiver) { receiver.setCatalog(catalog); });
    }
}

void CompanionModel::openApp(const std::string& bundleID) {
    const auto url = allowlist_.url(bundleID, installedURLs_);
    if (!url) {
        setLastError("That app is no longer in your Applications folders.",
                     morvit_diagnostics::DiagErrorCode::appMissing);
        return;
    }
    if (!system_.openApplication) {
        return;
    }
    std::weak_ptr<CompanionModel> weak = weak_from_this();
    // The answer may come after the model is gone, hence the weak pointer. Success is not
    // reported.
    system_.openApplication(*url, [weak](std::optional<std::string> failure) {
        if (auto self = weak.lock(); self && failure) {
            self->setLastError(*failure, morvit_diagnostics::DiagErrorCode::appOpenFailed);
        }
    });
}

void CompanionModel::applyAppKeyEdit(const link_framing::AppKeyEdit& edit, const morvit_receiver::ReceiverPeer& from) {
    // The edit is tried on a copy, so a refused one leaves the live allowlist untouched. The
    // device that asked is then sent the app list in answer.
    auto next = allowlist_;
    if (auto refusal = next.apply(AppKeyAllowlist::Edit::of(edit), installedByID_)) {
        log(LogCategory::output, LogLevel::defaultLevel,
            "app keys edit refused: " + std::string(rawValue(*refusal)));
        withReceiver([from](ReceiverPort& receiver) { receiver.sendAppList(from); });
        return;
    }
    // An accepted edit that changes nothing is neither saved nor pushed.
    if (next == allowlist_) {
        return;
    }
    assign(allowlist_, std::move(next), Property::allowlist);
    allowlistChanged();
}

void CompanionModel::sendAppIcon(const std::string& bundleID, const morvit_receiver::ReceiverPeer& to) {
    // Only installed or allowlisted apps are served, so a device cannot have icons read for
    // arbitrary IDs.
    if (!installedByID_.contains(bundleID) && !allowlist_.contains(bundleID)) {
        return;
    }
    const auto cached = pickerIcons_.find(bundleID);
    if (cached == pickerIcons_.end()) {
        // Read off the main thread: a file named as an icon can be slow, or no file at all.
        if (iconRequests_.size() < maxPickerIcons) {
            iconRequests_.emplace_back(bundleID, to);
        }
        // Started even when the request list is full: this request then goes unanswered, but the
        // cached icon can serve a later one.
        loadIcon(bundleID);
        return;
    }
    if (!cached->second) {
        return;
    }
    withReceiver([bundleID, png = *cached->second, to](ReceiverPort& receiver) {
        receiver.sendAppIcon(bundleID, png, to);
    });
}

void CompanionModel::setPairingVisible(bool visible) {
    withReceiver([visible](ReceiverPort& receiver) { receiver.setAllowListening(visible); });
}

void CompanionModel::showPairing(const std::string& key, PairingSurfaces::Instance instance, bool shown) {
    // What goes to the receiver is the value hold() returns, not shown itself, and nothing goes
    // out when it returns none.
    if (const auto change = allowSurfaces_.hold(shown, key, instance)) {
        setPairingVisible(*change);
    }
}

void CompanionModel::openPairing() {
    withReceiver([](ReceiverPort& receiver) { receiver.openPairing(); });
}

void CompanionModel::closePairing() {
    withReceiver([](ReceiverPort& receiver) { receiver.closePairing(); });
}

void CompanionModel::forgetDevice(const std::string& fingerprintHex) {
    withReceiver([fingerprintHex](ReceiverPort& receiver) { receiver.forgetTrusted(fingerprintHex); });
}

void CompanionModel::forgetAllDevices() {
    withReceiver([](ReceiverPort& receiver) { receiver.forgetAllTrusted(); });
}

void CompanionModel::retryLinkKey() {
    withReceiver([](ReceiverPort& receiver) { receiver.retryKeychain(); });
}

void CompanionModel::makeNewPairingKey(std::optional<morvit_receiver::ReceiverStatus::KeychainLock> shown) {
    withReceiver([shown](ReceiverPort& receiver) { receiver.renewPairingKey(shown); });
}

void CompanionModel::useFoundPairingKey() {
    withReceiver([](ReceiverPort& receiver) { receiver.useFoundPairingKey(); });
}

void CompanionModel::goOnWithoutLockedCopy() {
    withReceiver([](ReceiverPort& receiver) { receiver.goOnWithoutLockedCopy(); });
}

void CompanionModel::useKeyFoundElsewhere() {
    withReceiver([](ReceiverPort& receiver) { receiver.useKeyFoundElsewhere(); });
}

void CompanionModel::keepKeyInUse() {
    withReceiver([](ReceiverPort& receiver) { receiver.keepKeyInUse(); });
}

// Both answers name the offer by its iPad's fingerprint, the one the user checked.
void CompanionModel::confirmCablePairing(const std::string& fingerprintHex) {
    withReceiver([fingerprintHex](ReceiverPort& receiver) { receiver.pairOverUsb(fingerprintHex); });
}

void CompanionModel::declineCablePairing(const std::string& fingerprintHex) {
    withReceiver([fingerprintHex](ReceiverPort& receiver) { receiver.declineCableOffer(fingerprintHex); });
}

void CompanionModel::answerWifiQuestion(const std::string& fingerprintHex, const std::string& code, bool allow) {
    withReceiver([fingerprintHex, code, allow](ReceiverPort& receiver) {
        receiver.answerWifiAllow(fingerprintHex, code, allow);
    });
}

void CompanionModel::requestAccessibility() {
    const auto effects = accessibilityGuide_.request();
    notify(Property::accessibilityGuide);
    // Saved before the effects run, so the stored guide already includes this request whatever the
    // effects lead to.
    saved(accessibilityGuide_.save(defaults_));
    system_.performAccessibilityEffects(effects);
}

// Runs on every tick of the permission timer. The guide is updated each time, but the receiver
// hears of the permission only when it differs from the last known value.
void CompanionModel::refreshAccessibility() {
    if (mode_ != Mode::live) {
        return;
    }
    const bool granted = system_.postingAllowed();
    auto guide = accessibilityGuide_;
    guide.update(granted);
    assign(accessibilityGuide_, guide, Property::accessibilityGuide);
    if (granted != accessibilityGranted_) {
        assign(accessibilityGranted_, granted, Property::accessibilityGranted);
        pushPostingAllowed(granted);
    }
}

dirida_zurudidor_core::GuideStage CompanionModel::screenRecordingStage() const {
    return display_ ? display_->screenRecordingGuide().stage : dirida_zurudidor_core::GuideStage::off;
}

void CompanionModel::requestScreenRecording() {
    if (display_) {
        display_->requestScreenRecording();
    }
}

void CompanionModel::refreshScreenRecording() {
    if (display_) {
        display_->refreshScreenRecording();
    }
}

void CompanionModel::allowKeyRequest(const duroro_daved_core::KeyChord& chord) {
    bool added = false;
    // Only the request now pending can be approved. An answer to one that has since been replaced
    // adds no key, though both properties are still notified.
    if (keyRequests_.pending == chord) {
        added = keyRequests_.approve(chord, allowedKeys_);
    }
    notify(Property::keyRequests);
    notify(Property::allowedKeys);
    if (added) {
        saved(allowedKeys_.save(defaults_));
        pushConfiguration(receiverConfiguration());
    }
}

void CompanionModel::dismissKeyRequest(const duroro_daved_core::KeyChord& chord) {
    keyRequests_.dismiss(chord);
    notify(Property::keyRequests);
}

void CompanionModel::removeAllowedKey(const duroro_daved_core::KeyChord& chord) {
    allowedKeys_.remove(chord);
    notify(Property::allowedKeys);
    saved(allowedKeys_.save(defaults_));
    // The receiver learns of the removal only through the allowed chords in a new configuration.
    pushConfiguration(receiverConfiguration());
}

}  // namespace dirida_zurudidor
