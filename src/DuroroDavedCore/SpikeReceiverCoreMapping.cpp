// The display layout, the Display-mode target and the iPads' mapping configurations.

#include "DuroroDavedCore/SpikeReceiverCore.h"

#include "DuroroDavedCore/SpikeReceiverCoreInstances.h"

namespace duroro_daved_core {

// Keeps the pen output's mapping in step with the controlling iPad's configuration, the display
// layout and an optional display target. handleMapping stores the configuration of a tracked iPad
// but applies it only if that iPad may control, and setDisplayTarget applies the last applied one
// again. setDisplays instead adjusts the pen's latest settings and builds a new pen output. All of
// them work from the shared placement_, allDisplays_ and displayTarget_, so a change to one is
// combined with the others as they stand.
template <SpikeEndpointID ID>
bool SpikeReceiverCore<ID>::applyMapping(const std::optional<link_framing::MappingConfig>& config) {
    appliedConfig_ = config;
    placement_ =
        config && config->placement() ? *config->placement() : tablet_mapping::MappingPlacement::defaultValue;
    return pen_.setMapping(
        SpikeReceiverSupport::mappingSettings(config, placement_, allDisplays_, displayTarget_));
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handleMapping(std::span<const std::uint8_t> payload, const ID& endpoint,
                                          base::Instant now) -> DatagramResult {
    std::optional<link_framing::MappingConfig> config = link_framing::MappingConfig::decode(payload);
    if (!config) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::malformed);
    }
    if (!arbiter_.noteSeen(endpoint, now)) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::untracked);
    }
    if (!config->placement()) {
        // An iPad that sends no placement keeps the one it sent before.
        auto previous = mappings_.find(endpoint);
        config =
            config->withPlacement(previous == mappings_.end() ? std::nullopt : previous->second.placement());
    }
    // Stored before the control check, so a refused configuration is still there for scrollSurface
    // and for the placement lookup above.
    mappings_.insert_or_assign(endpoint, *config);
    if (!mayControl(endpoint, now)) {
        ++stats_.mappingsRefused;
        return DatagramResult::ignored(IgnoreReason::mappingNotFromController);
    }
    ++stats_.mappings;
    applyMapping(config);
    std::optional<link_framing::MappingTarget> reply;
    // The limiter holds back only the reply; the mapping has already been applied.
    if (mappingReplyLimiter_.allow(now)) {
        reply = mappingTarget();
        if (reply) {
            ++stats_.mappingReplies;
        }
    }
    return DatagramResult::mapping(std::move(*config), std::move(reply));
}

template <SpikeEndpointID ID>
bool SpikeReceiverCore<ID>::setDisplayTarget(const std::optional<tablet_mapping::MapRect>& target) {
    if (target == displayTarget_) {
        return false;
    }
    // A running scroll is ended before the target changes, and the events posted by ending it are
    // counted.
    if (scroll_.isActive()) {
        addScrollEvents(scroll_.end(*sink_));
    }
    displayTarget_ = target;
    applyMapping(appliedConfig_);
    return true;
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::setDisplays(double x, double y, double width, double height,
                                        const std::optional<tablet_mapping::MapRect>& allDisplays)
    -> std::optional<Release> {
    const DisplayRect main{x, y, width, height};
    // A missing allDisplays keeps the rectangle already known, so a caller cannot clear it this
    // way.
    const std::optional<tablet_mapping::MapRect> all = allDisplays ? allDisplays : allDisplays_;
    const bool mainUnchanged = main == pen_.display();
    if (mainUnchanged && all == allDisplays_) {
        return std::nullopt;
    }
    allDisplays_ = all;
    // The display target is applied after the placement, so it has the last word.
    tablet_mapping::MappingSettings settings = pen_.mapper().latestSettings();
    settings.applyPlacement(placement_, allDisplays_);
    if (displayTarget_) {
        settings.retarget(*displayTarget_);
    }
    // A change in allDisplays_ that leaves the settings equal keeps the pen output, and with it
    // any stroke in progress.
    if (mainUnchanged && settings == pen_.mapper().latestSettings()) {
        return std::nullopt;
    }
    // A stroke is let go rather than carried across a layout change.
    std::optional<Release> release;
    if (holdsSomething()) {
        release = releaseAll();
    }
    // This replaces the old pen output and its state, so releaseAll has to run before it.
    pen_ = SpikePenOutput(main, settings);
    return release;
}

// This file's members, for every endpoint key in use.
#define INSTANTIATE(ID)                                                                                   \
    template bool SpikeReceiverCore<ID>::applyMapping(const std::optional<link_framing::MappingConfig>&); \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handleMapping(                  \
        std::span<const std::uint8_t>, const ID&, base::Instant);                                         \
    template bool SpikeReceiverCore<ID>::setDisplayTarget(const std::optional<tablet_mapping::MapRect>&); \
    template std::optional<SpikeReceiverCore<ID>::Release> SpikeReceiverCore<ID>::setDisplays(            \
        double, double, double, double, const std::optional<tablet_mapping::MapRect>&);
SPIKE_RECEIVER_CORE_FOR_EACH_ENDPOINT(INSTANTIATE)
#undef INSTANTIATE

}  // namespace duroro_daved_core
