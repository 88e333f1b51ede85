#include <QApplication>

#include <gtest/gtest.h>

#include "DiridaZurudidorDesign/MacFont.h"

namespace {

// Widgets need one application object for the whole run; it is made before the first
// test with the offscreen platform (set by the test registration, kept here too) and
// the repository's Outfit files, so pictures come out the same on every machine.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "DiridaZurudidorDesignTests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        dirida_zurudidor_design::MacFont::loadApplicationFonts();
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
