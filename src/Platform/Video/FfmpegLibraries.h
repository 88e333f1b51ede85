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

// Each function of the table with the library it comes from. The table's
// members and the loading of each are both made from this one list, so no
// member can be left out of the loading.
#define VESK_FFMPEG_FUNCTIONS(X)             \
    /* libavutil */                          \
    X(avutil, av_buffer_create)              \
    X(avutil, av_buffer_ref)                 \
    X(avutil, av_buffer_unref)               \
    X(avutil, av_dict_free)                  \
    X(avutil, av_dict_get)                   \
    X(avutil, av_dict_set)                   \
    X(avutil, av_frame_alloc)                \
    X(avutil, av_frame_free)                 \
    X(avutil, av_frame_get_buffer)           \
    X(avutil, av_frame_make_writable)        \
    X(avutil, av_frame_unref)                \
    X(avutil, av_hwdevice_ctx_create)        \
    X(avutil, av_hwframe_ctx_alloc)          \
    X(avutil, av_hwframe_ctx_init)           \
    X(avutil, av_hwframe_get_buffer)         \
    X(avutil, av_hwframe_transfer_data)      \
    X(avutil, av_log_set_level)              \
    X(avutil, av_mallocz)                    \
    /* libavcodec */                         \
    X(avcodec, av_new_packet)                \
    X(avcodec, av_packet_alloc)              \
    X(avcodec, av_packet_free)               \
    X(avcodec, av_packet_unref)              \
    X(avcodec, avcodec_alloc_context3)       \
    X(avcodec, avcodec_find_decoder)         \
    X(avcodec, avcodec_find_encoder_by_name) \
    X(avcodec, avcodec_free_context)         \
    X(avcodec, avcodec_get_hw_config)        \
    X(avcodec, avcodec_open2)                \
    X(avcodec, avcodec_receive_frame)        \
    X(avcodec, avcodec_receive_packet)       \
    X(avcodec, avcodec_send_frame)           \
    X(avcodec, avcodec_send_packet)          \
    /* libswscale */                         \
    X(swscale, sws_freeContext)              \
    X(swscale, sws_getCachedContext)         \
    X(swscale, sws_getCoefficients)          \
    X(swscale, sws_getColorspaceDetails)     \
    X(swscale, sws_scale)                    \
    X(swscale, sws_setColorspaceDetails)

// Each entry's type is its function's address: a function type given to a
// template would drop av_mallocz's allocation attributes, with g++'s warning.
struct Functions {
#define VESK_FFMPEG_ENTRY(library, name) decltype(&::name) name = nullptr;
    VESK_FFMPEG_FUNCTIONS(VESK_FFMPEG_ENTRY)
#undef VESK_FFMPEG_ENTRY
    // libavutil's own description of a status; it describes the failures above
    // too when libavutil is missing.
    decltype(&::av_strerror) av_strerror = nullptr;
};

// The table, filled on the first call (thread-safe); every entry is callable.
const Functions& api();

}  // namespace platform::video::ffmpeg
