/*
 * Builds records through their checked make functions and unwraps the results, so a fixture that
 * breaks a rule throws instead of yielding a bad frame. The values are fixed, which lets tests
 * compare results and rely on offsets. assortedFrames takes the messages of assortedMessages and
 * passes each to frameOf, which adds or leaves out the session, and encoded turns a frame into
 * bytes. Functions and constants are inline, so several test sources can include this header.
 */
#pragma once

// Valid records and frames of every message type, shared by the codec,
// deframer and gate tests.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "TabletProtocol/Frame.h"
#include "TabletProtocol/WireCodec.h"

namespace tablet_protocol::fixtures {

// The golden ping frame spells out these sixteen bytes, so a change here breaks that test. value()
// throws during static initialization if the text does not parse.
inline const Uuid kSession = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value();
// Differs from kSession and can be given to frameOf in its place.
inline const Uuid kOtherSession = Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0").value();

// Gives a sample whose optional fields fit its phase. The capture time follows the sequence, so
// sample 2 is captured at 1,000,002, and phases that require a stroke share stroke 3.
inline WirePenSample penSample(std::uint64_t sequence, PencilPhase phase) {
    // Hover goes with pressure 0 and a hover distance of 500; the other phases get pressure 40000
    // and no distance. The three fields depend on this one flag and have to change together.
    const bool hovering = phase == PencilPhase::hover;
    return WirePenSample::make(
               {
                   .sampleSequence = sequence,
                   .strokeID = requiresStroke(phase) ? std::optional<std::uint64_t>(3) : std::nullopt,
                   .capturedAt = {1'000'000 + sequence},
                   .phase = phase,
                   .origin = SampleOrigin::measured,
                   .estimated = EstimatedProperties::pressure,
                   .expectingUpdate = EstimatedProperties::pressure,
                   .position = SurfacePoint::make(0.25, 0.75).value(),
                   .pressure = UnitValue16{static_cast<std::uint16_t>(hovering ? 0 : 40000)},
                   .altitude = Altitude16{30000},
                   .azimuth = Turn16{12345},
                   .roll = Turn16{7},
                   .hoverDistance = hovering ? std::optional<UnitValue16>(UnitValue16{500}) : std::nullopt,
               })
        .value();
}

// Numbers the samples from 1 in the order of the phases, so hover followed by contactBegan become
// samples 1 and 2. A list that PenSamples::make refuses makes value() throw.
inline Message penSamples(const std::vector<PencilPhase>& phases) {
    std::vector<WirePenSample> samples;
    std::uint64_t sequence = 1;
    for (const PencilPhase phase : phases) {
        samples.push_back(penSample(sequence++, phase));
    }
    return Message::penSamples(PenSamples::make(std::move(samples)).value());
}

// The largest pen-samples message: sixteen samples of one moving stroke.
inline Message fullPenSamples() {
    // Contact moves are not transitions, so this message stays on the stream lane in spite of its
    // size.
    return penSamples(std::vector<PencilPhase>(PenSamples::maxSamples, PencilPhase::contactMoved));
}

inline Message helloMessage() {
    return Message::hello(Hello::make({1, 1}, PeerCapabilities{5}, 1400, "1.2.3").value());
}

inline Message helloAckMessage(HelloResult result) {
    // An accepted answer names version 1 as the chosen one, and a refused answer leaves it empty.
    const auto chosen = result == HelloResult::accepted ? std::optional<std::uint8_t>(1) : std::nullopt;
    return Message::helloAck(
        HelloAck::make(result, chosen, {1, 1}, PeerCapabilities{}, 1200, "mac 2.0").value());
}

inline Message videoChunkMessage(std::size_t dataBytes) {
    std::vector<std::uint8_t> data(dataBytes);
    for (std::size_t index = 0; index < data.size(); ++index) {
        // The cast keeps the low 8 bits: index 37 gives 259, stored as 3. Since 7 is odd, the
        // pattern runs through all 256 byte values before it repeats, so data that is shifted or
        // cut shows up in a comparison.
        data[index] = static_cast<std::uint8_t>(index * 7);
    }
    return Message::videoChunk(VideoChunk::make({.frameID = 42,
                                                 .chunkIndex = 1,
                                                 .chunkCount = 3,
                                                 .presentationTime = {99},
                                                 .isKeyframe = true,
                                                 .codec = VideoCodec::h264,
                                                 .data = std::move(data)})
                                   .value());
}

// One message of every type, with a refused hello answer and pen samples of the reliable lane besides.
inline std::vector<Message> assortedMessages() {
    // The order decides the sequence numbers handed out by assortedFrames: hello gets 1, the
    // accepted answer 2 and the refused one 3. The frame tests count the types found here, so a
    // new message type needs an entry.
    std::vector<Message> messages;
    messages.push_back(helloMessage());
    messages.push_back(helloAckMessage(HelloResult::accepted));
    messages.push_back(helloAckMessage(HelloResult::controllerBusy));
    messages.push_back(Message::ping(Ping{7}));
    messages.push_back(Message::pong(Pong{7, {100}, {250}}));
    messages.push_back(Message::goodbye(Goodbye{GoodbyeReason::appBackgrounded}));
    messages.push_back(Message::tabletConfig(
        TabletConfig::make(3, 5, PixelRect::make(0, 0, 2880, 1800).value(),
                           SurfaceSize::make(2732, 2048).value(), AspectPolicy::fit, QuarterTurn::clockwise90,
                           PointerMode::absolute, RelativeGain::unity, PressureCurve::linear)
            .value()));
    // Squeeze is bound to key 0, the one key in the layout; a binding to another id would be
    // refused and value() would throw.
    messages.push_back(Message::expressKeyLayout(
        ExpressKeyLayout::make(
            2, {ExpressKey::make(0, "Undo", ExpressKeyAction::keystroke(6, KeyModifiers::command)).value()},
            0, std::nullopt)
            .value()));
    // The display has two pixels per point in both directions: 1440 to 2880 and 900 to 1800.
    messages.push_back(
        Message::displayList(DisplayList::make(1, {DisplayDescriptor::make({.displayID = 5,
                                                                            .widthPoints = 1440,
                                                                            .heightPoints = 900,
                                                                            .pixelWidth = 2880,
                                                                            .pixelHeight = 1800,
                                                                            .isMain = true,
                                                                            .name = "Built-in"})
                                                       .value()})
                                 .value()));
    messages.push_back(Message::configAck(
        ConfigAck::make(MessageType::expressKeyLayout, 2, ConfigStatus::applied, ConfigRejection::none)
            .value()));
    messages.push_back(fullPenSamples());
    // contactBegan is a transition, so this batch takes the other lane than the full batch before
    // it.
    messages.push_back(penSamples({PencilPhase::hover, PencilPhase::contactBegan}));
    // Sets the pressure as the one corrected value and leaves the remaining fields as Fields
    // initializes them. The stroke is the one penSample uses.
    PenPropertyUpdate::Fields correction;
    correction.sampleSequence = 4;
    correction.strokeID = 3;
    correction.pressure = UnitValue16{9};
    messages.push_back(Message::penPropertyUpdate(PenPropertyUpdate::make(correction).value()));
    messages.push_back(Message::proximity(ProximityChange{ProximityState::entered, {77}}));
    messages.push_back(Message::pencilInteraction(
        PencilInteraction::make(PencilInteractionKind::squeeze, PencilInteractionPhase::began,
                                PencilPreferredAction::switchEraser, {88},
                                HoverPose{SurfacePoint::make(0.5, 0.5).value(), UnitValue16{3}, Altitude16{4},
                                          Turn16{5}, Turn16{6}})
            .value()));
    messages.push_back(
        Message::expressKeyEvent(ExpressKeyEvent::make(2, 0, KeyTransition::down, {90}).value()));
    messages.push_back(Message::diagnosticsReport(
        DiagnosticsReport::make(ClockDomain::mac, {1000}, {2000}, ReceiveCounters{1, 2, 3, 4, 5, 6},
                                {{DiagnosticMetric::roundTrip, LatencySummary::make(3, 10, 20, 30).value()}})
            .value()));
    // The truncation test decodes a frame once for each possible cut, so a small chunk keeps its
    // number of steps low.
    messages.push_back(videoChunkMessage(64));
    messages.push_back(Message::videoKeyframeRequest(
        VideoKeyframeRequest::make(11, 41, KeyframeRequestReason::referenceLost).value()));
    return messages;
}

// A frame of the message that obeys the session rule of its type.
inline Frame frameOf(Message message, std::uint64_t sequence = 1, const Uuid& session = kSession) {
    // A hello goes without a session, a hello answer has one when it is accepted, and the other
    // types need one. The result is read from the message here, before the message is moved into
    // the frame below.
    const bool needsSession = message.type() == MessageType::helloAck
                                  ? message.as<HelloAck>()->result() == HelloResult::accepted
                                  : message.type() != MessageType::hello;
    // The session argument has no effect for a hello or a refused answer. The send time is 5000
    // plus the sequence, so sequence 3 is sent at 5003.
    return Frame::make(needsSession ? std::optional<Uuid>(session) : std::nullopt, sequence,
                       {5'000 + sequence}, std::move(message))
        .value();
}

inline std::vector<Frame> assortedFrames() {
    std::vector<Frame> frames;
    std::uint64_t sequence = 1;
    // The loop keeps the temporary vector alive until it ends, and the non-const reference lets
    // each message be moved out of it instead of copied.
    for (Message& message : assortedMessages()) {
        frames.push_back(frameOf(std::move(message), sequence++));
    }
    return frames;
}

// For frames that must encode: value() throws on an error, so tests that expect a refusal have to
// call WireCodec themselves.
inline std::vector<std::uint8_t> encoded(const Frame& frame) {
    return WireCodec::encodeFrame(frame).value();
}

}  // namespace tablet_protocol::fixtures
