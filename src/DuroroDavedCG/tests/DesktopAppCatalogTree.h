/*
 * Gives each test a private folder under /tmp and deletes it afterwards. A test writes entries
 * first and then calls apps, which builds a catalogue whose environment names only the two folders
 * made here and a fixed search path.
 */
#pragma once

// Temporary XDG data folders with desktop entries, icons and files for launched programs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Apps/DesktopApps.h"
#include "Platform/Apps/XdgEnvironment.h"

namespace duroro_daved_cg::desktop_tree {

// Two data folders: "home" (like $XDG_DATA_HOME) above "system" (like $XDG_DATA_DIRS).
class DesktopTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array, not a string
        // literal.
        char pattern[] = "/tmp/vesk-cg-apps-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }

    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::filesystem::path dataDir(const std::string& which) const { return root / which; }

    // Writes bytes to <which>/<relative>.
    std::filesystem::path write(const std::string& which, const std::string& relative,
                                const std::string& bytes) {
        const std::filesystem::path path = dataDir(which) / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are written
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path writeApp(const std::string& which, const std::string& id, const std::string& name,
                                   const std::string& extra = "", const std::string& exec = "/usr/bin/true") {
        // extra follows Exec in the same group, so it has to consist of whole key lines.
        return write(which, "applications/" + id,
                     "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra);
    }

    platform::apps::DesktopApps apps() const {
        platform::apps::XdgEnvironment environment;
        environment.applicationDirs = {dataDir("home") / "applications", dataDir("system") / "applications"};
        environment.searchPath = "/usr/bin:/bin";
        return platform::apps::DesktopApps(environment);
    }

    std::filesystem::path root;
};

}  // namespace duroro_daved_cg::desktop_tree
