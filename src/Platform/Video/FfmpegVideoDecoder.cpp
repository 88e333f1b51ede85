/*
 * Decodes H.264 or HEVC pictures with FFmpeg, on a VAAPI device where one can be used and in
 * software otherwise, and hands each out as BGRA bytes in system memory. makeDecoder applies the
 * hardware policy and builds the decoder through its open function, which must finish before
 * decode is called. Each decode call sends one Annex B frame, takes at most one picture back,
 * copies it off the hardware surface if needed and converts its colours. The packet, both frames
 * and the scaling context live in the decoder and are reused from call to call.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Video/FfmpegShared.h"
#include "Platform/Video/VideoDecoder.h"
#include "Platform/Video/VideoEncoderSession.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace platform::video {

// Ties the constant declared elsewhere to FFmpeg's own value: a mismatch stops the build instead
// of letting a status be misread at run time.
static_assert(invalidDataStatus == AVERROR_INVALIDDATA);

namespace {

using ffmpeg::BufferPtr;
using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;
using ffmpeg::openVaapiDevice;
using ffmpeg::PacketPtr;
using ffmpeg::quietLibraryLogs;

struct ScaleDeleter {
    void operator()(SwsContext* context) const { ffmpeg::api().sws_freeContext(context); }
};
using ScalePtr = std::unique_ptr<SwsContext, ScaleDeleter>;

// Anything other than hevc maps to H.264, so a further codec needs a case of its own here.
AVCodecID codecID(Codec codec) {
    return codec == Codec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
}

void logSkip(const char* backend, const std::string& reason) {
    std::fprintf(stderr, "video decoder: %s skipped: %s\n", backend, reason.c_str());
}

// Walks the decoder's hardware configurations until the library returns null, which ends the list.
// The device-context method is required because open hands over only a device and leaves the
// surface pool to libavcodec.
bool codecDecodesOnVaapi(const AVCodec* codec) {
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = ffmpeg::api().avcodec_get_hw_config(codec, i);
        if (config == nullptr) {
            return false;
        }
        if (config->device_type == AV_HWDEVICE_TYPE_VAAPI &&
            (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0) {
            return true;
        }
    }
}

class FfmpegVideoDecoder final : public VideoDecoder {
public:
    // A null hardwareDevice means software decoding. Any early return frees what was built so far,
    // since the context and the decoder are held by owning pointers throughout.
    static std::expected<std::unique_ptr<VideoDecoder>, DecodeError> open(
        const StreamDescription& description, BufferPtr hardwareDevice) {
        const AVCodec* codec = ffmpeg::api().avcodec_find_decoder(codecID(description.codec));
        if (codec == nullptr) {
            return std::unexpected(DecodeError::session(AVERROR_DECODER_NOT_FOUND));
        }
        CodecContextPtr context(ffmpeg::api().avcodec_alloc_context3(codec));
        if (!context) {
            return std::unexpected(DecodeError::session(AVERROR(ENOMEM)));
        }
        // The parameter sets must be in place before avcodec_open2. The context owns extradata and
        // frees it with FFmpeg's allocator, hence av_mallocz; the zeroed padding is there because
        // FFmpeg's bitstream readers may read past the end. extradata_size leaves the padding out.
        const auto size = description.annexBParameterSets.size();
        context->extradata =
            static_cast<std::uint8_t*>(ffmpeg::api().av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr) {
            return std::unexpected(DecodeError::session(AVERROR(ENOMEM)));
        }
        std::copy(description.annexBParameterSets.begin(), description.annexBParameterSets.end(),
                  context->extradata);
        context->extradata_size = static_cast<int>(size);
        // One frame in, its picture out: no frame threads and no reordering delay.
        context->thread_count = 1;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Makes the decoder report damaged data as an error where it would otherwise try to carry
        // on.
        context->err_recognition |= AV_EF_EXPLODE;
        auto decoder = std::unique_ptr<FfmpegVideoDecoder>(new FfmpegVideoDecoder(std::move(context)));
        if (hardwareDevice) {
            // The context gets its own reference to the device, so the one passed in can be
            // released when this function returns.
            decoder->context_->hw_device_ctx = ffmpeg::api().av_buffer_ref(hardwareDevice.get());
            // A raw pointer back for pickFormat. It stays valid because the object is on the heap
            // and only its owning pointer moves.
            decoder->context_->opaque = decoder.get();
            decoder->context_->get_format = &FfmpegVideoDecoder::pickFormat;
            decoder->hardware_ = true;
        }
        const int status = ffmpeg::api().avcodec_open2(decoder->context_.get(), codec, nullptr);
        if (status < 0) {
            return std::unexpected(DecodeError::session(status));
        }
        decoder->packet_.reset(ffmpeg::api().av_packet_alloc());
        decoder->frame_.reset(ffmpeg::api().av_frame_alloc());
        decoder->transferred_.reset(ffmpeg::api().av_frame_alloc());
        if (!decoder->packet_ || !decoder->frame_ || !decoder->transferred_) {
            return std::unexpected(DecodeError::session(AVERROR(ENOMEM)));
        }
        return decoder;
    }

    // Relies on the stream having no picture delay: the frame sent now is expected to yield its
    // own picture in the same call.
    std::expected<DecodedPicture, DecodeError> decode(std::span<const std::uint8_t> annexBFrame) override {
        // libavcodec takes an empty packet as the signal to drain, after which it would accept no
        // further frames, so empty input is turned away first.
        if (annexBFrame.empty()) {
            return std::unexpected(DecodeError::sampleBuffer(AVERROR_INVALIDDATA));
        }
        ffmpeg::api().av_packet_unref(packet_.get());
        // Allocates a payload the packet owns, with the padding the decoder needs, so the caller's
        // bytes need to last only for this call.
        int status = ffmpeg::api().av_new_packet(packet_.get(), static_cast<int>(annexBFrame.size()));
        if (status < 0) {
            return std::unexpected(DecodeError::sampleBuffer(status));
        }
        std::copy(annexBFrame.begin(), annexBFrame.end(), packet_->data);
        status = ffmpeg::api().avcodec_send_packet(context_.get(), packet_.get());
        if (status < 0) {
            return std::unexpected(DecodeError::decode(status));
        }
        ffmpeg::api().av_frame_unref(frame_.get());
        status = ffmpeg::api().avcodec_receive_frame(context_.get(), frame_.get());
        // The data was accepted but gave no picture. This is kept apart from a decode failure so
        // the caller can tell the two.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return std::unexpected(DecodeError::noImage());
        }
        if (status < 0) {
            return std::unexpected(DecodeError::decode(status));
        }
        // The library can return a frame successfully and still mark it as damaged; such a picture
        // is reported as invalid data, not shown.
        if ((frame_->decode_error_flags != 0) || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
            return std::unexpected(DecodeError::decode(AVERROR_INVALIDDATA));
        }
        AVFrame* source = frame_.get();
        // Only a frame on a hardware surface carries a frames context. Clearing the destination
        // first lets the transfer choose its format and allocate its buffers for this picture's
        // size.
        if (frame_->hw_frames_ctx != nullptr) {
            ffmpeg::api().av_frame_unref(transferred_.get());
            status = ffmpeg::api().av_hwframe_transfer_data(transferred_.get(), frame_.get(), 0);
            if (status < 0) {
                return std::unexpected(DecodeError::decode(status));
            }
            source = transferred_.get();
        }
        return toBgra(*source, *frame_);
    }

    bool isHardware() const override { return hardware_; }

private:
    explicit FfmpegVideoDecoder(CodecContextPtr context) : context_(std::move(context)) {}

    // libavcodec calls this with the formats it can produce, ended by AV_PIX_FMT_NONE. It can run
    // after open has succeeded, so a refusal may first show as a failed decode.
    static AVPixelFormat pickFormat(AVCodecContext* context, const AVPixelFormat* formats) {
        auto* self = static_cast<FfmpegVideoDecoder*>(context->opaque);
        for (const AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format) {
            if (*format == AV_PIX_FMT_VAAPI && self != nullptr && self->hardware_) {
                return *format;
            }
        }
        // The hardware path was not offered: refuse rather than fall back silently.
        return AV_PIX_FMT_NONE;
    }

    // The matrix the stream names for its samples; the library's own (BT.601)
    // where it names none.
    static int matrixOf(AVColorSpace space) {
        switch (space) {
            case AVCOL_SPC_BT709:
                return SWS_CS_ITU709;
            case AVCOL_SPC_BT470BG:
            case AVCOL_SPC_SMPTE170M:
                return SWS_CS_ITU601;
            case AVCOL_SPC_SMPTE240M:
                return SWS_CS_SMPTE240M;
            case AVCOL_SPC_FCC:
                return SWS_CS_FCC;
            case AVCOL_SPC_BT2020_NCL:
            case AVCOL_SPC_BT2020_CL:
                return SWS_CS_BT2020;
            default:
                return SWS_CS_DEFAULT;
        }
    }

    // Converts the picture to BGRA with the colour description of the decoded
    // frame (a frame moved out of hardware keeps its description there).
    std::expected<DecodedPicture, DecodeError> toBgra(const AVFrame& source, const AVFrame& colour) {
        const auto format = static_cast<AVPixelFormat>(source.format);
        // The call either returns the context it was given or frees it and makes another, so
        // ownership is released first and the result taken back. Source and target sizes are
        // equal: only the pixel format changes.
        scale_.reset(ffmpeg::api().sws_getCachedContext(scale_.release(), source.width, source.height, format,
                                                        source.width, source.height, AV_PIX_FMT_BGRA,
                                                        SWS_POINT, nullptr, nullptr, nullptr));
        if (!scale_) {
            return std::unexpected(DecodeError::decode(AVERROR(EINVAL)));
        }
        const int matrix = matrixOf(colour.colorspace);
        // Only a frame marked as full range counts as such; an unspecified range is read as
        // limited.
        const int fullRange = colour.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        // Set only when the context lacks them; the library hands back a fresh context
        // with its default BT.601 limited-range tables for a 10-bit 4:4:4 source.
        const int* coefficients = ffmpeg::api().sws_getCoefficients(matrix);
        const int* rgbCoefficients = ffmpeg::api().sws_getCoefficients(SWS_CS_DEFAULT);
        // The target is full-range RGB. Its table is set but left out of the comparison, so only a
        // difference in the other details rebuilds the tables.
        if (!ffmpeg::keepColourDetails(scale_.get(), coefficients, fullRange, rgbCoefficients, 1, false)) {
            return std::unexpected(DecodeError::decode(AVERROR(EINVAL)));
        }
        DecodedPicture picture;
        picture.width = source.width;
        picture.height = source.height;
        // Padded rows: the conversion writes whole pixel groups past each row's end.
        picture.bytesPerRow = paddedRowBytes(source.width * 4);
        picture.hardware = hardware_;
        // Rows may be longer than four bytes a pixel, so readers must step by bytesPerRow.
        // Widening before the multiplication keeps the product out of int arithmetic.
        picture.bgra.resize(static_cast<std::size_t>(picture.bytesPerRow) *
                            static_cast<std::size_t>(source.height));
        std::uint8_t* planes[4] = {picture.bgra.data(), nullptr, nullptr, nullptr};
        int strides[4] = {picture.bytesPerRow, 0, 0, 0};
        const int rows = ffmpeg::api().sws_scale(scale_.get(), source.data, source.linesize, 0, source.height,
                                                 planes, strides);
        // A short conversion would leave rows unwritten, so anything but the full height fails; a
        // negative result is passed on as the library's status.
        if (rows != source.height) {
            return std::unexpected(DecodeError::decode(rows < 0 ? rows : AVERROR(EINVAL)));
        }
        return picture;
    }

    CodecContextPtr context_;
    PacketPtr packet_;
    FramePtr frame_;
    FramePtr transferred_;
    // Kept between pictures so that a stream of unchanged size and format need not build a new
    // context each time.
    ScalePtr scale_;
    // Set before the context opens, because pickFormat reads it.
    bool hardware_ = false;
};

}  // namespace

// Prints the raw status number: running out of memory in open, for example, reads "decoder session
// failed (-12)" on Linux. The last branch takes the alternative without a status.
std::string DecodeError::describe() const {
    return std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, FormatDescription>) {
                return "format description failed (" + std::to_string(c.status) + ")";
            } else if constexpr (std::is_same_v<C, Session>) {
                return "decoder session failed (" + std::to_string(c.status) + ")";
            } else if constexpr (std::is_same_v<C, SampleBuffer>) {
                return "sample buffer failed (" + std::to_string(c.status) + ")";
            } else if constexpr (std::is_same_v<C, Decode>) {
                return "decode failed (" + std::to_string(c.status) + ")";
            } else {
                return "decoder returned no image";
            }
        },
        value_);
}

// Opens a device as a trial and releases it at once. True means that the library and a device are
// there, not that the driver accepts a particular stream.
bool hardwareDecodeAvailable(Codec codec) {
    quietLibraryLogs();
    const AVCodec* decoder = ffmpeg::api().avcodec_find_decoder(codecID(codec));
    if (decoder == nullptr || !codecDecodesOnVaapi(decoder)) {
        return false;
    }
    return openVaapiDevice().has_value();
}

std::expected<std::unique_ptr<VideoDecoder>, DecodeError> makeDecoder(const StreamDescription& description,
                                                                      HardwarePolicy policy) {
    quietLibraryLogs();
    // Stands when the codec has no VAAPI path; a device that fails to open replaces it with its
    // own status.
    int hardwareStatus = AVERROR(ENODEV);
    if (policy != HardwarePolicy::softwareOnly) {
        const AVCodec* codec = ffmpeg::api().avcodec_find_decoder(codecID(description.codec));
        if (codec == nullptr || !codecDecodesOnVaapi(codec)) {
            logSkip("VAAPI", "this FFmpeg cannot decode the codec with VAAPI");
        } else if (auto device = openVaapiDevice(); !device) {
            hardwareStatus = device.error();
            logSkip("VAAPI", "no render node opens as a VAAPI device (" + statusText(device.error()) + ")");
        } else {
            auto decoder = FfmpegVideoDecoder::open(description, std::move(*device));
            if (decoder) {
                return decoder;
            }
            logSkip("VAAPI", decoder.error().describe());
            // Returns the decoder's own error, which says more than hardwareStatus. Under other
            // policies control falls through to software.
            if (policy == HardwarePolicy::requireHardware) {
                return decoder;
            }
        }
        // Reached when the codec has no VAAPI path or no device opened.
        if (policy == HardwarePolicy::requireHardware) {
            return std::unexpected(DecodeError::session(hardwareStatus));
        }
    }
    return FfmpegVideoDecoder::open(description, nullptr);
}

}  // namespace platform::video
