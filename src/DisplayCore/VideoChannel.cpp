/*
 * Maps the channel's enums to fixed text, to the side that may send a message, and to the
 * timestamps that bound each frame stage. The functions keep no state, and the text they return
 * points at string literals, so callers may hold on to it. Each switch names all enumerators, and
 * the return after it answers for a raw value outside the enum.
 */
#include "DisplayCore/VideoChannel.h"

namespace display_core {

using tablet_protocol::TimestampPoint;

std::string_view caseName(VideoPeer peer) {
    switch (peer) {
        case VideoPeer::iPad:
            return "iPad";
        case VideoPeer::mac:
            return "mac";
        case VideoPeer::either:
            return "either";
    }
    return "either";
}

std::string_view caseName(VideoMessageKind kind) {
    switch (kind) {
        case VideoMessageKind::hello:
            return "hello";
        case VideoMessageKind::streamFormat:
            return "streamFormat";
        case VideoMessageKind::videoSlice:
            return "videoSlice";
        case VideoMessageKind::ping:
            return "ping";
        case VideoMessageKind::pong:
            return "pong";
        case VideoMessageKind::keyframeRequest:
            return "keyframeRequest";
        case VideoMessageKind::receiverReport:
            return "receiverReport";
        case VideoMessageKind::sealed:
            return "sealed";
    }
    return "sealed";
}

// Hello and sealed messages may come from both ends. The other kinds have one direction: format,
// slices and pongs from the Mac, and pings, keyframe requests and reports from the iPad.
VideoPeer sender(VideoMessageKind kind) {
    switch (kind) {
        case VideoMessageKind::streamFormat:
        case VideoMessageKind::videoSlice:
        case VideoMessageKind::pong:
            return VideoPeer::mac;
        case VideoMessageKind::ping:
        case VideoMessageKind::keyframeRequest:
        case VideoMessageKind::receiverReport:
            return VideoPeer::iPad;
        case VideoMessageKind::hello:
        case VideoMessageKind::sealed:
            return VideoPeer::either;
    }
    return VideoPeer::either;
}

// Whatever is not h264 is shown as HEVC, so a third codec would need its own branch here.
std::string_view displayName(VideoCodecKind codec) {
    return codec == VideoCodecKind::h264 ? "H.264" : "HEVC";
}

std::string_view label(FrameStage stage) {
    switch (stage) {
        case FrameStage::captureToEncoded:
            return "capture→encoded";
        case FrameStage::sendQueue:
            return "send queue";
        case FrameStage::transport:
            return "transport";
        case FrameStage::decode:
            return "decode";
        case FrameStage::present:
            return "present";
        case FrameStage::captureToGlass:
            return "capture→glass";
    }
    return "";
}

// These two stages start at a stamp taken on the Mac and end at one taken on the iPad. Subtracting
// the two is meaningful only once both are on the same clock; the other stages stay on one device.
bool crossesClocks(FrameStage stage) {
    return stage == FrameStage::transport || stage == FrameStage::captureToGlass;
}

// Must stay in step with stageEnd(): each of the first five stages starts where the one before it
// ends, and captureToGlass spans them all. With stamps 0, 5, 7, 15, 19 and 25 on one clock, the
// stages are 5, 2, 8, 4 and 6, which add up to the 25 of captureToGlass.
TimestampPoint stageStart(FrameStage stage) {
    switch (stage) {
        case FrameStage::captureToEncoded:
            return TimestampPoint::screenCapture;
        case FrameStage::sendQueue:
            return TimestampPoint::encodeEnd;
        case FrameStage::transport:
            return TimestampPoint::videoSend;
        case FrameStage::decode:
            return TimestampPoint::videoReceive;
        case FrameStage::present:
            return TimestampPoint::decodeEnd;
        case FrameStage::captureToGlass:
            return TimestampPoint::screenCapture;
    }
    return TimestampPoint::screenCapture;
}

TimestampPoint stageEnd(FrameStage stage) {
    switch (stage) {
        case FrameStage::captureToEncoded:
            return TimestampPoint::encodeEnd;
        case FrameStage::sendQueue:
            return TimestampPoint::videoSend;
        case FrameStage::transport:
            return TimestampPoint::videoReceive;
        case FrameStage::decode:
            return TimestampPoint::decodeEnd;
        // The last step and the whole span both end when the frame is presented.
        case FrameStage::present:
        case FrameStage::captureToGlass:
            return TimestampPoint::present;
    }
    return TimestampPoint::present;
}

}  // namespace display_core
