#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Video/FfmpegLibraries.h"

// Handles and helpers shared by the FFmpeg decoder and encoder; private to this layer.
namespace platform::video::ffmpeg {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { ffmpeg::api().avcodec_free_context(&context); }
};
struct BufferDeleter {
    void operator()(AVBufferRef* buffer) const { ffmpeg::api().av_buffer_unref(&buffer); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { ffmpeg::api().av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { ffmpeg::api().av_frame_free(&frame); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const { ffmpeg::api().av_dict_free(&dictionary); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// The render nodes of the machine (/dev/dri/renderD*), in name order.
std::vector<std::string> renderNodes();
// The first render node that opens as a VAAPI device, or the last status.
std::expected<BufferPtr, int> openVaapiDevice();
// Keeps the library's own messages to fatal ones; once per process.
void quietLibraryLogs();

// Gives a scaling context these colour details unless it has them already: setting them
// rebuilds its tables. They are read back from the context, not remembered, since the
// library may hand back a fresh context with its default tables for the same arguments.
// With compareTarget false the target's table is set but not compared. False when the
// library refuses the details.
bool keepColourDetails(SwsContext* context, const int* source, int sourceRange, const int* target, int targetRange,
                       bool compareTarget);

}  // namespace platform::video::ffmpeg
