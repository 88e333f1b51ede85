// docs/troubleshooting.md against the texts the panel shows when no iPad can connect: each
// status line has its entry, and each headline, row title and button the page speaks of.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/CompanionStatus.h"

namespace dirida_zurudidor_core {
namespace troubleshooting_page_tests {
namespace {

// The one mark plays two roles here: a wildcard in the page's texts, and plain characters in the
// program's texts, which hold it where a part varies.
constexpr std::string_view part = StatusTexts::part;

// Whether a text of the page stands for a text shown: equal, where each "…" of the page's
// text stands for one or more characters. A text that is nothing but "…" stands for none.
bool standsFor(std::string_view pattern, std::string_view shown) {
    // The pattern cut at each mark, so n marks give n + 1 pieces, and a mark at either end gives
    // an empty piece: "… may be stuck" becomes "" and " may be stuck".
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t at = pattern.find(part, start);
        pieces.push_back(pattern.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) {
            break;
        }
        start = at + part.size();
    }
    // Without this, a lone "…" quoted anywhere on the page would cover every text that isn't
    // empty, and the checks on the page would prove nothing. An empty pattern ends here too.
    if (std::ranges::all_of(pieces, [](std::string_view piece) { return piece.empty(); })) {
        return false;
    }
    // With no mark, the first and last piece are the same one, and the checks below would ask for
    // its characters twice.
    if (pieces.size() == 1) {
        return pattern == shown;
    }
    if (!shown.starts_with(pieces.front())) {
        return false;
    }
    // `at` is the end of what has been matched so far; the mark that follows begins there.
    std::size_t at = pieces.front().size();
    // Taking the earliest place for each middle piece leaves the most text for the rest, so no
    // other place needs trying. For "a … b … c" against "a x b y c", `at` starts at 2, " b " is
    // found at 3 and `at` becomes 6. Against "a b c" the search from 3 finds nothing.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        // Each "…" takes at least one character before the next piece.
        const std::size_t found = shown.find(pieces[i], at + 1);
        if (found == std::string_view::npos) {
            return false;
        }
        at = found + pieces[i].size();
    }
    const std::string_view last = pieces.back();
    // The length check keeps a character for the last mark and stops the last piece from
    // overlapping text already matched. "Starting …" against "Starting " needs 9 + 1 + 0
    // characters and has 9, so it fails. In the "a x b y c" case, 6 + 1 + 2 is exactly its 9.
    return shown.size() >= at + 1 + last.size() && shown.ends_with(last);
}

// The texts between pairs of `open` and `close` on a line, in order.
std::vector<std::string> between(std::string_view line, std::string_view open, std::string_view close) {
    std::vector<std::string> found;
    for (std::size_t start = line.find(open); start != std::string_view::npos;) {
        const std::size_t from = start + open.size();
        const std::size_t end = line.find(close, from);
        // An opening mark with no closing one on the line ends the search; the texts found before
        // it are kept.
        if (end == std::string_view::npos) {
            break;
        }
        found.emplace_back(line.substr(from, end - from));
        // The search goes on after the closing mark. When both marks are the same, as with quotes,
        // the closing one would otherwise open the next text: "a" b "c" must give a and c, not the
        // b between them.
        start = line.find(open, end + close.size());
    }
    return found;
}

struct Page {
    // What an entry is keyed by: the quoted texts of a heading, and the quoted texts in bold
    // (**"…"**) that begin a line of a paragraph or a list item, joined by ", " or " or ".
    std::vector<std::string> entries;
    // Every text the page quotes or sets in bold.
    std::vector<std::string> named;

    // Works line by line, so a quote or a bold run that is broken over two lines is not found.
    // Each line adds to `named` first, whatever it is, and then perhaps to `entries`.
    static Page read(const std::string& markdown) {
        Page page;
        std::istringstream lines(markdown);
        for (std::string line; std::getline(lines, line);) {
            std::string_view text = line;
            for (const auto& quoted : between(text, "\"", "\"")) {
                page.named.push_back(quoted);
            }
            // A bold quoted text is named twice: the pass above adds it bare, and this one adds it
            // with its quote marks. It is the bare one that can equal a text shown.
            for (const auto& bold : between(text, "**", "**")) {
                page.named.push_back(bold);
            }
            // In a heading the quoted texts count wherever they stand, bold or not. The "#" must
            // be the first character, since the indent is only removed further down.
            if (text.starts_with("#")) {
                const auto quoted = between(text, "\"", "\"");
                page.entries.insert(page.entries.end(), quoted.begin(), quoted.end());
                continue;
            }
            // A list item, or a line that goes on with one.
            text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
            // Only "- " is taken off as a list marker; behind any other marker a bold quote does
            // not begin the line and is no entry.
            if (text.starts_with("- ")) {
                text.remove_prefix(2);
            }
            // A key is a run of bold quoted texts, separated by commas or " or ".
            while (text.starts_with("**\"")) {
                // The search starts after the three characters of the opening **", and the closing
                // "** is three long as well, hence the 3s below.
                const std::size_t end = text.find("\"**", 3);
                if (end == std::string_view::npos) {
                    break;
                }
                page.entries.emplace_back(text.substr(3, end - 3));
                text.remove_prefix(end + 3);
                // Taking the joint off lets the loop see the next key; any other text ends the
                // run. A comma at the end of a line has no space after it and is left, and the
                // next line starts a run of its own.
                for (const std::string_view joint : {std::string_view(", "), std::string_view(" or ")}) {
                    if (text.starts_with(joint)) {
                        text.remove_prefix(joint.size());
                    }
                }
            }
        }
        return page;
    }
};

// The texts among `shown` that no text of `page` stands for.
std::vector<std::string> missing(const std::vector<std::string>& shown, const std::vector<std::string>& page) {
    std::vector<std::string> left;
    for (const auto& text : shown) {
        // The order of the arguments matters: only the marks in the page's text are wildcards.
        if (std::ranges::none_of(page, [&text](const std::string& pattern) { return standsFor(pattern, text); })) {
            left.push_back(text);
        }
    }
    return left;
}

std::string listed(const std::vector<std::string>& texts) {
    std::string list;
    for (const auto& text : texts) {
        list += "\n  \"" + text + "\"";
    }
    return list;
}

TEST(TroubleshootingPage, ATextOfThePageStandsForTheTextsItsEllipsesCover) {
    struct Case {
        std::string_view pattern;
        std::string_view shown;
        bool standsFor;
    };
    // Besides plain equality, the cases cover a mark at the start, at the end and twice in the
    // middle, a mark with nothing to stand for, text left over after the last piece, and a lone
    // mark.
    const Case cases[] = {
        {"No route on", "No route on", true},
        {"No route on", "No route", false},
        {"Starting …", "Starting USB and Wi-Fi", true},
        {"Starting …", "Starting ", false},
        {"… may be stuck", "Ctrl+Shift may be stuck", true},
        {"… may be stuck", "A click and Ctrl may be stuck", true},
        {"… may be stuck", "Ctrl may be stuck now", false},
        {"cannot listen: …", "cannot listen: bind failed; retrying", true},
        {"Open Vesk XT on your iPad · …", "Open Vesk XT on your iPad · USB or Wi-Fi", true},
        {"a … b … c", "a x b y c", true},
        {"a … b … c", "a b c", false},
        {"…", "anything", false},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(standsFor(each.pattern, each.shown), each.standsFor) << each.pattern << " / " << each.shown;
    }
}

TEST(TroubleshootingPage, EntriesAreHeadingsAndBoldQuotesThatBeginAParagraph) {
    const Page page = Page::read(
        "### \"Can't listen\": \"no QUIC transport\"\n"
        "**\"No route on\"** · \"Turn on USB\" (\"Off\"). Click **Allow access**.\n"
        "- **\"Starting …\"**, **\"Waiting for …\"**: a start.\n"
        "- **\"One\"** or **\"Two\"**,\n"
        "  **\"Three\"**: any.\n"
        "Some text with **\"a quote in bold\"** later.\n");
    // The order counts too, as whole vectors are compared. "Turn on USB" is no entry because " · "
    // is not a joint, and the bold quote in the last line is none because words come before it.
    EXPECT_EQ(page.entries, (std::vector<std::string>{"Can't listen", "no QUIC transport", "No route on", "Starting …",
                                                      "Waiting for …", "One", "Two", "Three"}));
    EXPECT_TRUE(std::ranges::find(page.named, "Allow access") != page.named.end());
    EXPECT_TRUE(std::ranges::find(page.named, "Off") != page.named.end());
    EXPECT_TRUE(std::ranges::find(page.named, "a quote in bold") != page.named.end());
}

// The texts are made by the code that shows them, over every situation it tells apart: a
// text of each situation is there, each in its place.
TEST(TroubleshootingPage, TheTextsShownWhenNoIPadCanConnectAreTheProgramsOwn) {
    const StatusTexts texts = StatusTexts::every();
    const std::string keys = std::string(part) + " may be stuck";
    const std::string clickAndKeys = "A click and " + keys;
    struct Place {
        const char* name;
        // A reference into `texts` above, which must outlive the table.
        const std::vector<std::string>& texts;
        std::vector<std::string_view> expected;
    };
    const Place places[] = {
        {"line", texts.lines,
         {ConnectCopy::noPostingSummary, ConnectCopy::notStartedSummary, ConnectCopy::noRoute,
          ConnectCopy::keySummary, ConnectCopy::keyUnreachableSummary, ConnectCopy::keyNoSessionBusSummary,
          ConnectCopy::keyNoStoreSummary, ConnectCopy::keyMissingSummary, ConnectCopy::keyOtherSummary,
          ConnectCopy::keyDamagedSummary, ConnectCopy::lockedCopySummary,
          ConnectCopy::listDamagedSummary, ConnectCopy::listOlderSummary, ConnectCopy::keyUnusableSummary,
          ConnectCopy::wifiSummary, ConnectCopy::cableSummary, "Starting USB and Wi-Fi",
          "Waiting for your keyring to start Wi-Fi", "Open Vesk XT on your iPad · USB or Wi-Fi",
          "iPad on the cable · open Vesk XT on it · USB", "This computer's Vesk XT is older",
          "If something stays pressed, click once to release it", "Click the mouse or trackpad once to release it",
          PairingCopy::wifiAsks, PairingCopy::cableAsks, PairingCopy::cableKeeping}},
        {"headline", texts.headlines,
         {"Problem", "Off", "Starting", "Waiting", "Needs access", "Click once", "Press once", "Paused",
          "Update needed"}},
        {"title", texts.titles,
         {"Can't start", "Can't listen", "Can't be reached", "No route on", "No iPad yet", "No iPad connected",
          "iPad found", "iPad on the cable", "An event didn't reach the desktop", "A click may be stuck", keys,
          clickAndKeys}},
        {"row title", texts.rowTitles,
         {LinkKeyCopy::approvalTitle, LinkKeyCopy::lockedTitle, LinkKeyCopy::lockedCopyTitle,
          LinkKeyCopy::noKeyringTitle, LinkKeyCopy::keyFilesOtherKeyTitle, LinkKeyCopy::keyDamagedTitle,
          ConnectCopy::pairingUnavailableTitle,
          "The iPad needs a Vesk XT update for this computer", LinkKeyCopy::foundElsewhereTitle}},
        {"button", texts.buttons,
         {LinkKeyCopy::allowAccessButton, LinkKeyCopy::tryAgainButton, LinkKeyCopy::newKeyButton,
          LinkKeyCopy::useFoundKeyButton, LinkKeyCopy::goOnButton, LinkKeyCopy::keepKeyButton}},
    };
    for (const Place& place : places) {
        for (const std::string_view text : place.expected) {
            // The texts must be equal here, with no wildcards, and further texts in a list do no
            // harm. This guards the next test: a list that came back empty would have nothing
            // missing from the page.
            EXPECT_TRUE(std::ranges::find(place.texts, text) != place.texts.end()) << place.name << ": " << text;
        }
    }
    // The samples are made with the same mark for their varying part, so they can be compared as
    // they are with the lines.
    for (const auto& reason : morvit_receiver::ReceiverStatus::Transport::failureSamples(part)) {
        EXPECT_TRUE(std::ranges::find(texts.lines, reason) != texts.lines.end()) << "line: " << reason;
    }
    EXPECT_TRUE(std::ranges::find(texts.headlines, "Connected") == texts.headlines.end())
        << "no situation has an iPad connected";
    // A title that is the mark alone could not be covered by the page either, since standsFor()
    // refuses a pattern made of nothing else.
    EXPECT_TRUE(std::ranges::find(texts.titles, part) == texts.titles.end()) << "an iPad's name is left out";
}

TEST(TroubleshootingPage, HasAnEntryForEveryStatusLineAndNamesEveryHeadlineRowAndButton) {
    std::ifstream file(VESK_TROUBLESHOOTING_PAGE);
    // Stops here, as going on with an unread page would report every text as missing and hide the
    // real cause.
    ASSERT_TRUE(file) << "cannot read " << VESK_TROUBLESHOOTING_PAGE;
    std::stringstream markdown;
    markdown << file.rdbuf();
    const Page page = Page::read(markdown.str());
    // An empty file, or one whose headings and bold quotes are not in the form read() takes, ends
    // here rather than as a long list of missing lines.
    ASSERT_FALSE(page.entries.empty()) << VESK_TROUBLESHOOTING_PAGE << " has no entries";

    const StatusTexts texts = StatusTexts::every();
    // Status lines are held against the entries only: a line that is merely quoted within a
    // sentence still counts as missing.
    const auto lines = missing(texts.lines, page.entries);
    EXPECT_TRUE(lines.empty()) << "docs/troubleshooting.md has no entry (a heading, or **\"…\"** at the start of a "
                                  "paragraph or list item) for these status lines:"
                               << listed(lines);
    std::vector<std::string> others = texts.headlines;
    others.insert(others.end(), texts.titles.begin(), texts.titles.end());
    others.insert(others.end(), texts.rowTitles.begin(), texts.rowTitles.end());
    others.insert(others.end(), texts.buttons.begin(), texts.buttons.end());
    // The looser check: a mention anywhere on the page will do. Quoted texts in headings and entry
    // keys count as well, because read() puts them in `named` too.
    const auto named = missing(others, page.named);
    EXPECT_TRUE(named.empty()) << "docs/troubleshooting.md names nowhere (in quotes or in bold) these headlines, "
                                  "titles and buttons:"
                               << listed(named);
}

}  // namespace
}  // namespace troubleshooting_page_tests
}  // namespace dirida_zurudidor_core
