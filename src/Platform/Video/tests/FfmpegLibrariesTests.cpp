#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Video/VideoDecoder.h"

extern char** environ;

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

// FFmpeg and the codec libraries it brings are mapped only once video is first
// used, not when the program starts. Seen in a fresh run of this program: the
// other tests here may have opened it already.
TEST(FfmpegLibraries, AreOpenedWhenVideoIsFirstUsed) {
    if (std::getenv("VESK_FFMPEG_FRESH_RUN") == nullptr) {
        std::vector<char> self(4096);
        const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
        ASSERT_GT(length, 0);
        self[static_cast<std::size_t>(length)] = '\0';
        std::string filter = "--gtest_filter=FfmpegLibraries.AreOpenedWhenVideoIsFirstUsed";
        std::vector<char*> argv{self.data(), filter.data(), nullptr};
        std::vector<std::string> variables{"VESK_FFMPEG_FRESH_RUN=1"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            variables.emplace_back(*entry);
        }
        std::vector<char*> environment;
        for (auto& variable : variables) {
            environment.push_back(variable.data());
        }
        environment.push_back(nullptr);
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, self.data(), nullptr, nullptr, argv.data(), environment.data()), 0);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
            ASSERT_EQ(errno, EINTR);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fresh run failed; its output is above";
        return;
    }
    for (const char* library : {"libavcodec.so", "libavutil.so", "libswscale.so"}) {
        EXPECT_FALSE(mapped(library)) << library << " is mapped before any video is used";
    }
    auto decoder = makeDecoder(StreamDescription{Codec::h264, {}}, HardwarePolicy::softwareOnly);
    ASSERT_TRUE(decoder) << decoder.error().describe();
    EXPECT_TRUE(mapped("libavcodec.so"));
}

}  // namespace
}  // namespace platform::video
