/*
 * Gives tests a temporary tree of desktop entries and an XdgEnvironment that points into it. SetUp
 * makes the root, write and app fill it, and TearDown removes it with its contents.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Apps/XdgEnvironment.h"

namespace platform::apps::testing {

// Three data folders in a temporary tree: "home" (like $XDG_DATA_HOME) above
// "local" above "system" (like $XDG_DATA_DIRS).
class XdgTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a
        // literal's pointer.
        char pattern[] = "/tmp/vesk-apps-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }

    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::filesystem::remove_all(root_, ignored);
    }

    std::filesystem::path dataDir(const std::string& which) const { return root_ / which / "applications"; }

    // Writes text to <which>/applications/<relative>.
    std::filesystem::path write(const std::string& which, const std::string& relative,
                                const std::string& text) {
        const auto path = dataDir(which) / relative;
        // Makes subfolders too, so relative may be "kde4/kate.desktop".
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static std::string app(const std::string& name, const std::string& extra = "",
                           const std::string& exec = "/usr/bin/true") {
        // extra comes last and must end its own lines, as in "NoDisplay=true\n".
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
    }

    XdgEnvironment environment() const {
        XdgEnvironment env;
        env.applicationDirs = {dataDir("home"), dataDir("local"), dataDir("system")};
        // Fixed, so that the PATH of whoever runs the tests has no effect.
        env.searchPath = "/usr/bin:/bin";
        return env;
    }

    std::filesystem::path root_;
};

}  // namespace platform::apps::testing
