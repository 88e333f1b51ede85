#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

// The FFmpeg functions this layer calls, reached through a table of pointers
// that is filled when video is first used, not when the program starts: FFmpeg
// and the codec libraries it brings along (x265, AV1, SVG, audio codecs, ...)
// make up about 10 MB of resident memory in a process that most of the time
// streams nothing. Nothing here links against FFmpeg; only its headers are used.
//
// Should a library not open or lack a function, the failure is logged once and
// that entry fails the way FFmpeg itself reports a failure (a null pointer or
// AVERROR(ENOSYS); functions without a result do nothing), so no session starts.
namespace platform::video::ffmpeg {

template <class Function>
using Entry = Function*;

struct Functions {
    // libavutil
    Entry<decltype(::av_buffer_create)> av_buffer_create = nullptr;
    Entry<decltype(::av_buffer_ref)> av_buffer_ref = nullptr;
    Entry<decltype(::av_buffer_unref)> av_buffer_unref = nullptr;
    Entry<decltype(::av_dict_free)> av_dict_free = nullptr;
    Entry<decltype(::av_dict_get)> av_dict_get = nullptr;
    Entry<decltype(::av_dict_set)> av_dict_set = nullptr;
    Entry<decltype(::av_frame_alloc)> av_frame_alloc = nullptr;
    Entry<decltype(::av_frame_free)> av_frame_free = nullptr;
    Entry<decltype(::av_frame_get_buffer)> av_frame_get_buffer = nullptr;
    Entry<decltype(::av_frame_make_writable)> av_frame_make_writable = nullptr;
    Entry<decltype(::av_frame_unref)> av_frame_unref = nullptr;
    Entry<decltype(::av_hwdevice_ctx_create)> av_hwdevice_ctx_create = nullptr;
    Entry<decltype(::av_hwframe_ctx_alloc)> av_hwframe_ctx_alloc = nullptr;
    Entry<decltype(::av_hwframe_ctx_init)> av_hwframe_ctx_init = nullptr;
    Entry<decltype(::av_hwframe_get_buffer)> av_hwframe_get_buffer = nullptr;
    Entry<decltype(::av_hwframe_transfer_data)> av_hwframe_transfer_data = nullptr;
    Entry<decltype(::av_log_set_level)> av_log_set_level = nullptr;
    Entry<decltype(::av_mallocz)> av_mallocz = nullptr;
    // Describes the failures above too when libavutil is missing.
    Entry<decltype(::av_strerror)> av_strerror = nullptr;
    // libavcodec
    Entry<decltype(::av_new_packet)> av_new_packet = nullptr;
    Entry<decltype(::av_packet_alloc)> av_packet_alloc = nullptr;
    Entry<decltype(::av_packet_free)> av_packet_free = nullptr;
    Entry<decltype(::av_packet_unref)> av_packet_unref = nullptr;
    Entry<decltype(::avcodec_alloc_context3)> avcodec_alloc_context3 = nullptr;
    Entry<decltype(::avcodec_find_decoder)> avcodec_find_decoder = nullptr;
    Entry<decltype(::avcodec_find_encoder_by_name)> avcodec_find_encoder_by_name = nullptr;
    Entry<decltype(::avcodec_free_context)> avcodec_free_context = nullptr;
    Entry<decltype(::avcodec_get_hw_config)> avcodec_get_hw_config = nullptr;
    Entry<decltype(::avcodec_open2)> avcodec_open2 = nullptr;
    Entry<decltype(::avcodec_receive_frame)> avcodec_receive_frame = nullptr;
    Entry<decltype(::avcodec_receive_packet)> avcodec_receive_packet = nullptr;
    Entry<decltype(::avcodec_send_frame)> avcodec_send_frame = nullptr;
    Entry<decltype(::avcodec_send_packet)> avcodec_send_packet = nullptr;
    // libswscale
    Entry<decltype(::sws_freeContext)> sws_freeContext = nullptr;
    Entry<decltype(::sws_getCachedContext)> sws_getCachedContext = nullptr;
    Entry<decltype(::sws_getCoefficients)> sws_getCoefficients = nullptr;
    Entry<decltype(::sws_getColorspaceDetails)> sws_getColorspaceDetails = nullptr;
    Entry<decltype(::sws_scale)> sws_scale = nullptr;
    Entry<decltype(::sws_setColorspaceDetails)> sws_setColorspaceDetails = nullptr;
};

// The table, filled on the first call (thread-safe); every entry is callable.
const Functions& api();

}  // namespace platform::video::ffmpeg
