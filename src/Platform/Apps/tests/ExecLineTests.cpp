/*
 * Feeds Exec lines to expandExecLine and checks either the exact argument vector or that no value
 * comes back. The large tables share kContext, while the tests about bad or absent context values
 * build an ExecContext of their own. A result is read only after has_value() held, and a wrong
 * refusal prints its error() text beside the line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Apps/ExecLine.h"

namespace platform::apps {
namespace {

// The blank in the name matters: "app %c" must give two arguments, not three, so a substituted
// value is not split again.
const ExecContext kContext{"My App", "my-icon", "/data/applications/my.desktop"};

TEST(ExecLine, ExpandsQuotesEscapesAndFieldCodes) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* exec;
        Args argv;
    };
    // A file code that is a whole argument leaves nothing behind, but inside a larger or quoted
    // argument it leaves empty text: "app %f" gives one argument, "app \"%f\"" gives two.
    const Case cases[] = {
        {"app", {"app"}},
        {"  /usr/bin/app   -x  ", {"/usr/bin/app", "-x"}},
        {"app %f", {"app"}},
        {"app %F --flag", {"app", "--flag"}},
        {"app %u", {"app"}},
        {"app %U", {"app"}},
        {"app --file=%f", {"app", "--file="}},
        {"app %%", {"app", "%"}},
        {"app 100%%done", {"app", "100%done"}},
        {"app %i", {"app", "--icon", "my-icon"}},
        {"app %c", {"app", "My App"}},
        {"app --name=%c", {"app", "--name=My App"}},
        {"app %k", {"app", "/data/applications/my.desktop"}},
        {"app %d %D %n %N %v %m -v", {"app", "-v"}},
        {"app \"two words\"", {"app", "two words"}},
        {"app \"\"", {"app", ""}},
        {"app \"a\\\"b\" \"\\$HOME\" \"\\`x\\`\" \"c\\\\d\"", {"app", "a\"b", "$HOME", "`x`", "c\\d"}},
        {"app \"semi;colon > & | *\"", {"app", "semi;colon > & | *"}},
        {"app \"%f\"", {"app", ""}},
        {"app \"%%\"", {"app", "%"}},
        {"env LANG=C app", {"env", "LANG=C", "app"}},
    };
    for (const auto& c : cases) {
        const auto argv = expandExecLine(c.exec, kContext);
        ASSERT_TRUE(argv.has_value()) << c.exec << " -> " << argv.error();
        EXPECT_EQ(*argv, c.argv) << c.exec;
    }
}

TEST(ExecLine, RefusesControlCharactersBroughtInByFieldCodes) {
    for (const char* exec : {"app %c", "app \"--name=%c\"", "app %i"}) {
        // The length 6 keeps the NUL byte in the name; built from the pointer alone, the string
        // would end after "Pa" and hold no control character.
        EXPECT_FALSE(expandExecLine(exec, ExecContext{std::string("Pa\0int", 6), "ic\non", ""}).has_value())
            << exec;
    }
    // The same code with a plain name passes, so the refusals above come from the values and not
    // from %c.
    EXPECT_TRUE(expandExecLine("app %c", ExecContext{"Paint", "", ""}).has_value());
}

TEST(ExecLine, IconCodeVanishesWithoutAnIcon) {
    const auto argv = expandExecLine("app %i -x", ExecContext{"A", "", ""});
    ASSERT_TRUE(argv.has_value());
    EXPECT_EQ(*argv, (std::vector<std::string>{"app", "-x"}));
}

TEST(ExecLine, RefusesWhatItCannotRunWithoutAShell) {
    // Several rows differ from an accepted line in one point: "%f" and "%u" pass alone but not
    // together, and "%F" passes as an argument of its own but not inside "--files=%F".
    const char* cases[] = {
        "",
        "   ",
        "app 'single quoted'",
        "app $HOME",
        "app a;b",
        "app a|b",
        "app >out",
        "app ~/file",
        "app *.txt",
        "app #x",
        "app (x)",
        "app `x`",
        "app back\\slash",
        "app \"unterminated",
        "app \"bad \\n escape\"",
        "app \"a\"b",
        "app a\"b\"",
        "app \"tab\there\"",
        "app tab\there",
        "app %x",
        "app %",
        "app --files=%F",
        "app -i%i",
        "app %f %u",
        "app %F %U",
        "%c",
        "%k --x",
        "\"\" x",
        "bin/app",
        "./app",
    };
    for (const char* exec : cases) {
        EXPECT_FALSE(expandExecLine(exec, kContext).has_value()) << exec;
    }
}

}  // namespace
}  // namespace platform::apps
