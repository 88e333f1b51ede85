#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Video/FfmpegLibraries.h"
#include "Platform/Video/PixelConverter.h"
#include "Platform/Video/VideoDecoder.h"
#include "Platform/Video/VideoEncoderSession.h"
#include "testing/FreshRun/FreshRun.h"

namespace platform::video {
namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Runs the current test again in a new process, which has not opened FFmpeg yet
// (other tests here may have), with the variables `added`.
void runFresh(std::vector<std::string> added) {
    added.emplace_back("VESK_FFMPEG_FRESH_RUN=1");
    testing_support::runCurrentTestAgain({.environment = std::move(added), .wrapper = {}});
}

bool freshRun() {
    return std::getenv("VESK_FFMPEG_FRESH_RUN") != nullptr;
}

// FFmpeg and the codec libraries it brings are mapped only once video is first
// used, not when the program starts.
TEST(FfmpegLibraries, AreOpenedWhenVideoIsFirstUsed) {
    if (!freshRun()) {
        runFresh({});
        return;
    }
    for (const char* library : {"libavcodec.so", "libavutil.so", "libswscale.so"}) {
        EXPECT_FALSE(mapped(library)) << library << " is mapped before any video is used";
    }
    auto decoder = makeDecoder(StreamDescription{Codec::h264, {}}, HardwarePolicy::softwareOnly);
    ASSERT_TRUE(decoder) << decoder.error().describe();
    EXPECT_TRUE(mapped("libavcodec.so"));
    // Every entry of the table is its library's own function: none was left
    // unloaded or answered by the stand-in for a missing one.
    const auto& api = ffmpeg::api();
    struct Loaded {
        void* entry;
        const char* library;
        const char* name;
    };
    const std::vector<Loaded> entries{
#define VESK_FFMPEG_ENTRY(library, name) {reinterpret_cast<void*>(api.name), "lib" #library ".so", #name},
        VESK_FFMPEG_FUNCTIONS(VESK_FFMPEG_ENTRY)
#undef VESK_FFMPEG_ENTRY
            {reinterpret_cast<void*>(api.av_strerror), "libavutil.so", "av_strerror"}};
    for (const auto& [entry, library, name] : entries) {
        Dl_info info{};
        ASSERT_NE(::dladdr(entry, &info), 0) << name << " is not loaded";
        EXPECT_NE(std::string(info.dli_fname).find(library), std::string::npos)
            << name << ": " << info.dli_fname;
        void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr) << info.dli_fname;
        EXPECT_EQ(::dlsym(handle, name), entry) << name;
        ::dlclose(handle);
    }
}

// A library that does not load (found first as an empty file): what needs it
// fails as FFmpeg reports a failure, and nothing crashes. Without libavcodec no
// codec opens; without libswscale nothing is scaled; without libavutil, which
// both need, neither, and FFmpeg's own descriptions are gone too while its
// failures still get a text.
TEST(FfmpegLibraries, OneThatDoesNotLoadFailsWhatNeedsIt) {
    if (!freshRun()) {
        for (const auto& [library, major] :
             {std::pair<std::string, int>{"avcodec", LIBAVCODEC_VERSION_MAJOR},
              std::pair<std::string, int>{"avutil", LIBAVUTIL_VERSION_MAJOR},
              std::pair<std::string, int>{"swscale", LIBSWSCALE_VERSION_MAJOR}}) {
            SCOPED_TRACE(library);
            char folder[] = "/tmp/vesk-no-ffmpeg-XXXXXX";
            ASSERT_NE(::mkdtemp(folder), nullptr);
            std::ofstream(std::string(folder) + "/lib" + library + ".so." + std::to_string(major)).put('\n');
            runFresh({"LD_LIBRARY_PATH=" + std::string(folder), "VESK_FFMPEG_BROKEN=" + library});
            std::filesystem::remove_all(folder);
        }
        return;
    }
    const char* named = std::getenv("VESK_FFMPEG_BROKEN");
    const std::string broken = named != nullptr ? named : "";
    if (broken != "swscale") {
        auto decoder = makeDecoder(StreamDescription{Codec::h264, {}}, HardwarePolicy::softwareOnly);
        EXPECT_FALSE(decoder) << "a decoder opened without lib" << broken;
        EncoderConfig config;
        config.width = 64;
        config.height = 64;
        config.capBytesPerWindow = 100'000;
        for (const auto policy : {HardwarePolicy::softwareOnly, HardwarePolicy::preferHardware}) {
            const auto session = openEncoderSession(config, policy);
            ASSERT_FALSE(session) << "an encoder opened without lib" << broken;
            EXPECT_NE(statusText(session.error()), "");
        }
    }
    if (broken != "avcodec") {
        auto picture = Picture::make(PixelFormat::bgra, 64, 32);
        ASSERT_TRUE(picture);
        PixelConverter converter;
        EXPECT_FALSE(converter.convert(*picture, PixelFormat::bgra, std::nullopt, 32, 16))
            << "a picture was scaled without lib" << broken;
    }
    if (broken == "avutil") {
        EXPECT_EQ(statusText(AVERROR(ENOSYS)), "FFmpeg is not installed");
        EXPECT_EQ(statusText(AVERROR(EINVAL)), "FFmpeg error");
    }
}

}  // namespace
}  // namespace platform::video
