#include "DiridaZurudidor/App/DisplayConnection.h"

#include <gtest/gtest.h>

namespace dirida_zurudidor_app {
namespace {

// Where a fault while Qt connects looks to see whether the X server still
// runs: the local socket of the display's number, for local names only.
TEST(DisplayConnection, TheLocalSocketOfADisplayName) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {":0", "/tmp/.X11-unix/X0"},
        {":12.1", "/tmp/.X11-unix/X12"},
        {"unix:3", "/tmp/.X11-unix/X3"},
        {"unix:3.0", "/tmp/.X11-unix/X3"},
        {"studio:0", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {":x", std::nullopt},
        {":1.x", std::nullopt},
        {":1.", "/tmp/.X11-unix/X1"},
        {"0", std::nullopt},
    };
    for (const auto& [name, path] : cases) {
        EXPECT_EQ(displaySocketPath(name), path) << '"' << name << '"';
    }
}

}  // namespace
}  // namespace dirida_zurudidor_app
