// The model's part in keeping what the user chose: settings that cannot be
// read or saved are told of, and each recorded second names the application
// in front.
#include <gmock/gmock.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DiridaZurudidor/X11DisplayController.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "MorvitReceiver/ReceiverDiagnostic.h"
#include "Platform/Preferences/PreferencesFile.h"
#include "testing/OrdinaryUser/OrdinaryUser.h"

namespace dirida_zurudidor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using platform::preferences::PreferencesFile;
using platform::preferences::Value;

// A folder of its own for each use, removed with its contents even after a test has taken
// permissions away.
struct TemporaryFolder {
    TemporaryFolder() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/model-keeps-XXXXXX";
        path = ::mkdtemp(pattern);
        testing_support::giveToOrdinaryUser(path.c_str());
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // Removing an entry needs write permission on the folder that holds it, and tests leave
        // folders at 0500 and files at 0. The top folder comes first, because the walk has to read
        // it. Within the walk each folder gets its rights back before the iterator steps into it,
        // which happens after the loop body.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(path, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A file that is missing or cannot be opened gives an empty string, not an error, so the caller
// has to make it readable first.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using KeepsFixture = ModelFixture;

// Counts lines that contain the part, so a short part such as "settings not saved" also counts
// failures with some other cause.
std::size_t linesWith(const std::vector<std::string>& logs, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(logs.begin(), logs.end(), [&](const std::string& line) { return line.contains(part); }));
}

TEST_F(KeepsFixture, AFailedSaveIsLoggedOnceAndShownUntilASaveWorks) {
    auto model = started();
    std::vector<CompanionModel::Property> heard;
    model->observe([&](CompanionModel::Property property) { heard.push_back(property); });
    // Writes start failing after started(), so a save made while starting cannot be the failure
    // counted below.
    defaults.failWrites(true);
    model->setUseUSB(false);
    EXPECT_FALSE(model->preferences().useUSB) << "the change applies for this run";
    ASSERT_TRUE(model->preferencesNotice().has_value());
    EXPECT_THAT(*model->preferencesNotice(), HasSubstr("can’t save its settings (write: injected failure)"));
    // Contains and not an exact list, since changing a setting may announce other properties as
    // well.
    EXPECT_THAT(heard, ::testing::Contains(CompanionModel::Property::preferencesNotice));
    EXPECT_EQ(linesWith(logs, "settings not saved: writeFailed"), 1U);

    // The same cause again, from another setting: told where the change was
    // made, but the log says it once.
    model->setPairingScope(dirida_zurudidor_core::PairingScope::publicScope);
    model->addAppKey("org.kde.krita", "Krita");
    model->setMenuGlass(dirida_zurudidor_core::MenuGlass::solid);
    // Searches for the shorter text without the cause, so a second line would be counted even if
    // it gave another reason.
    EXPECT_EQ(linesWith(logs, "settings not saved"), 1U);
    EXPECT_TRUE(model->preferencesNotice().has_value());

    defaults.failWrites(false);
    // The save is set off by Wi-Fi, but the check below looks for the USB choice, whose own save
    // was refused earlier.
    model->setUseWiFi(false);
    EXPECT_FALSE(model->preferencesNotice().has_value());
    EXPECT_EQ(defaults.boolean("routes.usb"), false) << "a save writes the whole record again";
}

// A first start in a folder that cannot be written: nothing was changed yet, so the notice
// speaks of settings that cannot be saved (the first-run values Vesk XT stores itself), never
// of a last change, and says which folder to make writable.
TEST_F(KeepsFixture, AFirstStartThatCannotSaveSaysWhatToFix) {
    // Mode bits do not hold root back, so the refused write this test needs has to happen as an
    // ordinary user. A true answer ends the test here.
    if (testing_support::ranAsOrdinaryUser()) {
        return;
    }
    TemporaryFolder folder;
    const fs::path settings = folder.path / "vesk-xt";
    fs::create_directories(settings);
    // 0500 allows reading and entering the folder but not creating anything in it. The lock file
    // does not exist yet, so it is the first thing refused and the one the notice names.
    ASSERT_EQ(::chmod(settings.c_str(), 0500), 0);
    PreferencesFile file(settings / "preferences.json");
    auto made = parts();
    // The model gets a plain pointer, so the file must outlive it. It does: file is declared
    // first, and locals are destroyed in reverse order.
    made.defaults = &file;
    auto model = CompanionModel::make(std::move(made));
    model->start();
    main.runUntilIdle();
    ::chmod(settings.c_str(), 0700);
    ASSERT_TRUE(model->preferencesNotice().has_value());
    // The whole sentence is compared, because the advice and the folder it names are what this
    // test is about.
    EXPECT_EQ(*model->preferencesNotice(),
              "Vesk XT can’t save its settings (lock " + (settings / "preferences.json.lock").string() +
                  ": Permission denied), so changes last only until it quits. Make sure you can write to " +
                  settings.string() + "; settings you change after that are kept.");
    // Writable again: the next change is kept, and the notice goes.
    model->setUseWiFi(false);
    EXPECT_FALSE(model->preferencesNotice().has_value());
    // A second PreferencesFile reads from disk, so this cannot be met by a value that file merely
    // holds in memory.
    EXPECT_EQ(PreferencesFile(settings / "preferences.json").boolean("routes.wifi"), false);
}

TEST_F(KeepsFixture, AnUnreadableSettingsFileIsNeverReplacedAndTheUserIsTold) {
    if (testing_support::ranAsOrdinaryUser()) {
        return;
    }
    TemporaryFolder folder;
    const fs::path path = folder.path / "vesk-xt" / "preferences.json";
    {
        PreferencesFile earlier(path);
        ASSERT_TRUE(earlier.setText("pairing.scope", "public"));
        // USB off is the opposite of what the model falls back to, so useUSB being true further
        // down shows that the stored value was not used.
        ASSERT_TRUE(earlier.setBoolean("routes.usb", false));
    }
    // Has to be read before the permissions go.
    const std::string before = readText(path);
    // Takes the rights from the file alone. Its folder stays writable, so a new file could still
    // be moved into its place, and the comparison at the end would show it.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);

    PreferencesFile file(path);
    auto made = parts();
    made.defaults = &file;
    auto model = CompanionModel::make(std::move(made));
    model->start();
    main.runUntilIdle();
    // Defaults for this run...
    EXPECT_TRUE(model->preferences().useUSB);
    ASSERT_TRUE(model->preferencesNotice().has_value());
    EXPECT_THAT(*model->preferencesNotice(), HasSubstr("can’t be read (" + path.string() + ": Permission denied)"));
    EXPECT_EQ(linesWith(logs, "cannot read " + path.string()), 1U);

    // ...and nothing written, whatever the user changes.
    model->setUseWiFi(false);
    model->setPairingScope(dirida_zurudidor_core::PairingScope::publicScope);
    model->setOnboardingDone(true);
    EXPECT_THAT(*model->preferencesNotice(), HasSubstr("can’t be read"));
    EXPECT_EQ(linesWith(logs, "settings: cannot read"), 1U) << "said once";
    // A change that is held back because the file was unreadable is not logged as a failed save as
    // well; the one line about reading stands for it.
    EXPECT_EQ(linesWith(logs, "settings not saved"), 0U);
    // Without its rights back, the file would read as an empty string and the comparison would
    // fail for the wrong reason.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(readText(path), before);
}

TEST_F(KeepsFixture, SavesThatCannotReachTheFileAreTold) {
    if (testing_support::ranAsOrdinaryUser()) {
        return;
    }
    // Each cause names the file or folder it concerns.
    const struct {
        const char* name;
        // Turns a folder with one good save in it into one where the next save fails.
        std::function<void(const fs::path& file)> spoil;
        // A function and not a text, since the path differs with each temporary folder.
        std::function<std::string(const fs::path& file)> cause;
    } cases[] = {
        {"read-only folder",
         [](const fs::path& file) { ASSERT_EQ(::chmod(file.parent_path().c_str(), 0500), 0); },
         [](const fs::path& file) {
             return "create a file in " + file.parent_path().string() + ": Permission denied";
         }},
        {"read-only folder never written",
         [](const fs::path& file) {
             // Both files go while the folder is still writable; after the chmod the removal would
             // be refused too. With no lock file left, making one is the step that fails, unlike
             // in the case above.
             fs::remove(file);
             fs::remove(file.string() + ".lock");
             ASSERT_EQ(::chmod(file.parent_path().c_str(), 0500), 0);
         },
         [](const fs::path& file) { return "lock " + file.string() + ".lock: Permission denied"; }},
        {"folder in the file's place",
         [](const fs::path& file) {
             // A folder cannot take the name while the file is still there.
             fs::remove(file);
             fs::create_directory(file);
         },
         [](const fs::path& file) { return file.string() + " is not a file"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by the cases, and an earlier case's line would spoil the count of
        // one.
        logs.clear();
        TemporaryFolder folder;
        const fs::path path = folder.path / "vesk-xt" / "preferences.json";
        // One good save first, which makes the folder, the settings file and the lock file that
        // the spoilers work on.
        ASSERT_TRUE(PreferencesFile(path).setBoolean("routes.usb", true));
        c.spoil(path);
        PreferencesFile file(path);
        auto made = parts();
        made.defaults = &file;
        auto model = CompanionModel::make(std::move(made));
        // The model is made but not started here: a setter saves by itself, so the failure comes
        // from this change and not from anything start() does.
        model->setUseUSB(false);
        ASSERT_TRUE(model->preferencesNotice().has_value());
        EXPECT_THAT(*model->preferencesNotice(), HasSubstr(c.cause(path)));
        // A second change with the same cause. The notice was told at the first one, and the log
        // must still hold a single line.
        model->setUseUSB(true);
        EXPECT_EQ(linesWith(logs, "settings not saved"), 1U);
        EXPECT_THAT(logs.back(), HasSubstr(c.cause(path)));
        ::chmod(path.parent_path().c_str(), 0700);
    }
}

// At launch the Extend screen's ledger writes first, before the model sets the
// preferences log, as the application's main makes them: a damaged file moved
// aside then is logged all the same, and a ledger write that fails is logged.
TEST_F(KeepsFixture, TheLaunchsFirstWriteIsToldOfWhateverWritesFirst) {
    const struct {
        const char* name;
        std::function<void(const fs::path& file)> spoil;
        // The part of the log line to look for; it stops before the path or cause, which differs
        // from run to run.
        const char* logged;
    } cases[] = {
        {"damaged file",
         [](const fs::path& file) {
             // An ofstream creates the file but not the folders above it.
             fs::create_directories(file.parent_path());
             // The JSON breaks off after the comma, so it cannot be parsed. The stream is a
             // temporary and closes at the end of this statement, which puts the text on disk
             // before the file is opened again.
             std::ofstream(file) << "{\"routes.wifi\": false,";
         },
         "was not a preferences file (the file is not JSON); moved it to "},
        {"folder in the file's place", [](const fs::path& file) { fs::create_directories(file); },
         "display: Extend screen ledger not saved (display.extend.live.v1): writeFailed(replace: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        TemporaryFolder folder;
        const fs::path path = folder.path / "vesk-xt" / "preferences.json";
        c.spoil(path);
        // Shared, because the display setup takes a shared pointer and the model a plain one: both
        // have to work on the same object for the order of their writes to matter.
        auto file = std::make_shared<PreferencesFile>(path);
        X11DisplaySetup setup;
        setup.executor = &main;
        setup.defaults = file;
        setup.display = ":65431";
        setup.log = [this](const std::string& line) { logs.push_back(line); };
        // Made before the model on purpose. Both log into the same list, so the check below does
        // not depend on which of them wrote the line.
        const auto controller = makeX11DisplayController(std::move(setup));
        auto made = parts();
        made.defaults = file.get();
        const auto model = CompanionModel::make(std::move(made));
        // One line exactly: zero would mean the launch lost it, two that both sides told of it.
        // The whole log is printed on a failure.
        EXPECT_EQ(linesWith(logs, c.logged), 1U) << ::testing::PrintToString(logs);
    }
}

// Every "sec" line of the recordings in a folder, in order.
std::vector<nlohmann::json> recorded(const fs::path& folder, const std::string& type) {
    // The type argument chooses the lines, so this serves "event" and "stop" as well as "sec". The
    // folder must exist, since directory_iterator throws otherwise.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    // A directory is listed in no particular order, so the files are put in order of name first.
    std::sort(files.begin(), files.end());
    std::vector<nlohmann::json> lines;
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            // A line that is not complete JSON throws here and fails the test, so half-written
            // lines do not pass unnoticed.
            auto json = nlohmann::json::parse(line);
            if (json["type"] == type) {
                lines.push_back(std::move(json));
            }
        }
    }
    return lines;
}

TEST_F(KeepsFixture, EachRecordedSecondNamesTheApplicationInFront) {
    TemporaryFolder folder;
    // The recording runs on its own executor, which is also its clock. It and main both have to be
    // drained by hand, and nothing is written until that happens.
    auto queue = std::make_shared<platform::executor::ManualExecutor>();
    DeepRecordingController::Environment env;
    env.main = &main;
    env.preferences = &defaults;
    env.folder = folder.path / "recordings";
    env.hostRuntime = [&] {
        DeepRecordingHost::Runtime runtime;
        runtime.queue = queue;
        runtime.monotonic = queue;
        // The root lies inside the temporary folder, which keeps what is read beneath it apart
        // from the machine the test runs on.
        runtime.sampler = {.root = folder.path / "root", .station = [] { return std::nullopt; },
                           .powerSaver = [] { return std::optional<bool>(); }};
        return runtime;
    };
    env.displays = [] { return std::vector<DisplayInfo>{}; };
    env.hardwareModel = [] { return std::optional<std::string>(); };
    env.osVersion = [] { return std::string("6.1.0"); };
    const auto controller = DeepRecordingController::make(std::move(env));

    // Set before start(), because no change is reported before the first second; the model has to
    // ask for this one.
    frontNow = FrontApplication{"org.kde.krita", "Krita", std::nullopt};
    auto made = parts();
    made.deepRecording = controller;
    auto model = CompanionModel::make(std::move(made));
    model->start();
    main.runUntilIdle();

    // Plays a change made by someone other than the model. The recording is running after the
    // first tick.
    defaults.writeFromOutside("deepRecording", Value::boolean(true));
    const auto tick = [&] {
        // The order matters: time moves on, the model hands over its second, the recording's queue
        // takes it, and main is drained last for whatever came back.
        main.advanceBy(base::Duration::seconds(1));
        model->diagnosticsTick();
        queue->runUntilIdle();
        main.runUntilIdle();
    };
    tick();
    ASSERT_TRUE(controller->host());
    // Reported before the tick, so it belongs to the second that follows. The three ticks
    // therefore see Krita, GIMP and no application.
    front(FrontApplication{"org.gimp.GIMP", "GIMP", std::nullopt});
    tick();
    front(std::nullopt);
    tick();
    controller->stop("quit");

    const auto seconds = recorded(folder.path / "recordings", "sec");
    ASSERT_EQ(seconds.size(), 3U);
    // value() gives an empty string for a missing key instead of throwing. That cannot tell
    // missing from empty, so the third second is checked with contains.
    EXPECT_EQ(seconds[0].value("app", ""), "org.kde.krita") << "the application in front at the start";
    EXPECT_EQ(seconds[1].value("app", ""), "org.gimp.GIMP");
    EXPECT_FALSE(seconds[2].contains("app"));
    const auto events = recorded(folder.path / "recordings", "event");
    std::vector<std::string> apps;
    for (const auto& event : events) {
        if (event["kind"] == "app") {
            // An event without an id becomes "none", which keeps the change to no application
            // visible in the list.
            apps.push_back(event.value("id", "none"));
        }
    }
    // Three events for two reported changes: the application found at the start is recorded as an
    // event too.
    EXPECT_EQ(apps, (std::vector<std::string>{"org.kde.krita", "org.gimp.GIMP", "none"}));
}

// The quit closes the recording only after the receiver has stopped: its
// "stopped; everything released" is above the stop line, which is not written
// while the receiver is still stopping.
TEST_F(KeepsFixture, TheQuitsStopLineComesAfterTheReceiverHasStopped) {
    TemporaryFolder folder;
    auto queue = std::make_shared<platform::executor::ManualExecutor>();
    DeepRecordingController::Environment env;
    env.main = &main;
    env.preferences = &defaults;
    env.folder = folder.path / "recordings";
    env.hostRuntime = [&] {
        DeepRecordingHost::Runtime runtime;
        runtime.queue = queue;
        runtime.monotonic = queue;
        runtime.sampler = {.root = folder.path / "root", .station = [] { return std::nullopt; },
                           .powerSaver = [] { return std::optional<bool>(); }};
        return runtime;
    };
    env.displays = [] { return std::vector<DisplayInfo>{}; };
    env.hardwareModel = [] { return std::optional<std::string>(); };
    env.osVersion = [] { return std::string("6.1.0"); };
    const auto controller = DeepRecordingController::make(std::move(env));
    auto made = parts();
    made.deepRecording = controller;
    auto model = CompanionModel::make(std::move(made));
    model->start();
    main.runUntilIdle();
    defaults.writeFromOutside("deepRecording", Value::boolean(true));
    main.advanceBy(base::Duration::seconds(1));
    model->diagnosticsTick();
    queue->runUntilIdle();
    main.runUntilIdle();
    ASSERT_TRUE(controller->host());

    // From here on the receiver does not answer its stop, which keeps the quit in the middle.
    receiver->holdAnswers = true;
    model->beginShutdown(nullptr);
    // Drained before looking, so a stop line queued too early would already be in the file and be
    // seen.
    queue->runUntilIdle();
    EXPECT_TRUE(recorded(folder.path / "recordings", "stop").empty()) << "the recording stopped first";
    // The receiver releases everything, says so, then reports back.
    sink(morvit_receiver::ReceiverEvent::diagnostic(morvit_receiver::ReceiverDiagnostic::stopped()));
    // Lets main run while the stop is still unanswered, so the receiver's last words can reach the
    // recording ahead of the stop line.
    main.runUntilIdle();
    // The quit can go on from here, and draining the queue afterwards gets the stop line written.
    receiver->answerHeld();
    queue->runUntilIdle();

    // Both kinds of line are gathered in one pass, because their order relative to each other is
    // the point; recorded() picks a single type and would lose it.
    std::vector<std::string> order;
    for (const auto& file : fs::directory_iterator(folder.path / "recordings")) {
        std::ifstream in(file.path());
        for (std::string line; std::getline(in, line);) {
            const auto json = nlohmann::json::parse(line);
            if (json["type"] == "stop") {
                order.push_back("stop " + json.value("reason", ""));
            } else if (json["type"] == "event" && json.value("kind", "") == "receiver") {
                order.push_back(json.value("text", ""));
            }
        }
    }
    // An exact match, so a second stop line or another receiver text would fail as well as a wrong
    // order.
    EXPECT_EQ(order, (std::vector<std::string>{"receiver: stopped; everything released", "stop quit"}));
}

}  // namespace
}  // namespace dirida_zurudidor::testing
