// FFmpeg is opened when this layer first calls it, not when the program starts.
// Its libraries and the codec libraries they bring along (x265, AV1, SVG, audio
// codecs, ...) make up about 10 MB of resident memory in a process that most of
// the time streams nothing. Each FFmpeg function this layer uses is defined here
// once, with the library's own declaration, and forwards to the library's
// function, looked up on its first call. Should a library not open, the
// failure is logged once and every call fails the way FFmpeg itself reports a
// failure (a null pointer or AVERROR(ENOSYS)), so no session starts.

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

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

namespace {

#define VESK_SONAME_TEXT(x) #x
#define VESK_SONAME(name, major) "lib" name ".so." VESK_SONAME_TEXT(major)

// One FFmpeg library, opened on first use.
class Library {
public:
    explicit Library(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            const char* why = ::dlerror();
            std::fprintf(stderr, "vesk-xt: cannot open %s (%s): no video can be sent or received\n", soname,
                         why != nullptr ? why : "unknown error");
        }
    }
    void* find(const char* name) const {
        if (handle_ == nullptr) {
            return nullptr;
        }
        void* found = ::dlsym(handle_, name);
        if (found == nullptr) {
            std::fprintf(stderr, "vesk-xt: FFmpeg lacks %s: no video can be sent or received\n", name);
        }
        return found;
    }

private:
    void* handle_;
};

const Library& avutil() {
    static const Library library(VESK_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR));
    return library;
}
const Library& avcodec() {
    static const Library library(VESK_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR));
    return library;
}
const Library& swscale() {
    static const Library library(VESK_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR));
    return library;
}

// What a call answers when its library is missing: FFmpeg's own ways to fail.
template <class Result>
Result missing() {
    if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else if constexpr (std::is_same_v<Result, int>) {
        return AVERROR(ENOSYS);
    } else {
        static_assert(std::is_void_v<Result>);
    }
}

// The library's function of this name and type (null when the library or the name is missing).
template <class Function>
Function lookUp(const Library& library, const char* name) {
    return reinterpret_cast<Function>(library.find(name));
}

}  // namespace

// Defines `name` with the declared `result` and `parameters`, passing `arguments`
// on to the library's own function.
#define VESK_FORWARD(library, result, name, parameters, arguments)                                   \
    extern "C" result name parameters {                                                             \
        using Function = result(*) parameters;                                                      \
        static const Function real = lookUp<Function>(library(), #name);                            \
        if (real == nullptr) {                                                                      \
            return missing<result>();                                                               \
        }                                                                                           \
        return real arguments;                                                                      \
    }

// libavutil
VESK_FORWARD(avutil, AVBufferRef*, av_buffer_create,
             (uint8_t * data, size_t size, void (*release)(void* opaque, uint8_t* data), void* opaque, int flags),
             (data, size, release, opaque, flags))
VESK_FORWARD(avutil, AVBufferRef*, av_buffer_ref, (const AVBufferRef* buffer), (buffer))
VESK_FORWARD(avutil, void, av_buffer_unref, (AVBufferRef * *buffer), (buffer))
VESK_FORWARD(avutil, void, av_dict_free, (AVDictionary * *dictionary), (dictionary))
VESK_FORWARD(avutil, AVDictionaryEntry*, av_dict_get,
             (const AVDictionary* dictionary, const char* key, const AVDictionaryEntry* previous, int flags),
             (dictionary, key, previous, flags))
VESK_FORWARD(avutil, int, av_dict_set, (AVDictionary * *dictionary, const char* key, const char* value, int flags),
             (dictionary, key, value, flags))
VESK_FORWARD(avutil, AVFrame*, av_frame_alloc, (void), ())
VESK_FORWARD(avutil, void, av_frame_free, (AVFrame * *frame), (frame))
VESK_FORWARD(avutil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
VESK_FORWARD(avutil, int, av_frame_make_writable, (AVFrame * frame), (frame))
VESK_FORWARD(avutil, void, av_frame_unref, (AVFrame * frame), (frame))
VESK_FORWARD(avutil, int, av_hwdevice_ctx_create,
             (AVBufferRef * *device, enum AVHWDeviceType type, const char* name, AVDictionary* options, int flags),
             (device, type, name, options, flags))
VESK_FORWARD(avutil, AVBufferRef*, av_hwframe_ctx_alloc, (AVBufferRef * device), (device))
VESK_FORWARD(avutil, int, av_hwframe_ctx_init, (AVBufferRef * frames), (frames))
VESK_FORWARD(avutil, int, av_hwframe_get_buffer, (AVBufferRef * frames, AVFrame* frame, int flags),
             (frames, frame, flags))
VESK_FORWARD(avutil, int, av_hwframe_transfer_data, (AVFrame * target, const AVFrame* source, int flags),
             (target, source, flags))
VESK_FORWARD(avutil, void, av_log_set_level, (int level), (level))
VESK_FORWARD(avutil, void*, av_mallocz, (size_t size), (size))

// av_strerror also describes the failures above when the library is missing.
extern "C" int av_strerror(int status, char* text, size_t size) {
    using Function = int (*)(int, char*, size_t);
    static const Function real = lookUp<Function>(avutil(), "av_strerror");
    if (real != nullptr) {
        return real(status, text, size);
    }
    if (text != nullptr && size > 0) {
        std::snprintf(text, size, "%s", status == AVERROR(ENOSYS) ? "FFmpeg is not installed" : "FFmpeg error");
    }
    return 0;
}

// libavcodec
VESK_FORWARD(avcodec, int, av_new_packet, (AVPacket * packet, int size), (packet, size))
VESK_FORWARD(avcodec, AVPacket*, av_packet_alloc, (void), ())
VESK_FORWARD(avcodec, void, av_packet_free, (AVPacket * *packet), (packet))
VESK_FORWARD(avcodec, void, av_packet_unref, (AVPacket * packet), (packet))
VESK_FORWARD(avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
VESK_FORWARD(avcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
VESK_FORWARD(avcodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
VESK_FORWARD(avcodec, void, avcodec_free_context, (AVCodecContext * *context), (context))
VESK_FORWARD(avcodec, const AVCodecHWConfig*, avcodec_get_hw_config, (const AVCodec* codec, int index),
             (codec, index))
VESK_FORWARD(avcodec, int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
             (context, codec, options))
VESK_FORWARD(avcodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame))
VESK_FORWARD(avcodec, int, avcodec_receive_packet, (AVCodecContext * context, AVPacket* packet), (context, packet))
VESK_FORWARD(avcodec, int, avcodec_send_frame, (AVCodecContext * context, const AVFrame* frame), (context, frame))
VESK_FORWARD(avcodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet),
             (context, packet))

// libswscale
VESK_FORWARD(swscale, void, sws_freeContext, (struct SwsContext * context), (context))
VESK_FORWARD(swscale, struct SwsContext*, sws_getCachedContext,
             (struct SwsContext * context, int sourceWidth, int sourceHeight, enum AVPixelFormat sourceFormat,
              int targetWidth, int targetHeight, enum AVPixelFormat targetFormat, int flags, SwsFilter* sourceFilter,
              SwsFilter* targetFilter, const double* parameters),
             (context, sourceWidth, sourceHeight, sourceFormat, targetWidth, targetHeight, targetFormat, flags,
              sourceFilter, targetFilter, parameters))
VESK_FORWARD(swscale, const int*, sws_getCoefficients, (int colourSpace), (colourSpace))
VESK_FORWARD(swscale, int, sws_getColorspaceDetails,
             (struct SwsContext * context, int** inverseTable, int* sourceRange, int** table, int* targetRange,
              int* brightness, int* contrast, int* saturation),
             (context, inverseTable, sourceRange, table, targetRange, brightness, contrast, saturation))
VESK_FORWARD(swscale, int, sws_scale,
             (struct SwsContext * context, const uint8_t* const source[], const int sourceStride[], int sliceY,
              int sliceHeight, uint8_t* const target[], const int targetStride[]),
             (context, source, sourceStride, sliceY, sliceHeight, target, targetStride))
VESK_FORWARD(swscale, int, sws_setColorspaceDetails,
             (struct SwsContext * context, const int inverseTable[4], int sourceRange, const int table[4],
              int targetRange, int brightness, int contrast, int saturation),
             (context, inverseTable, sourceRange, table, targetRange, brightness, contrast, saturation))
