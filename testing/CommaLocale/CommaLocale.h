#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testing_fixtures {

// A German locale, whose numbers have a decimal comma, built for a test into a folder of
// its own with localedef: the machine need not have it installed. While this lives,
// setlocale() finds it by `name` (LOCPATH names the folder); the caller sets the locale
// and puts "C" back itself.
class CommaLocale {
public:
    static constexpr const char* name = "de_DE.UTF-8";

    CommaLocale();
    // LOCPATH is unset and the folder removed.
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // Why the locale could not be built (localedef or the de_DE source is missing); none
    // when it was.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> failure_;
};

}  // namespace testing_fixtures
