#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform::apps {

// What the Exec field codes %c, %i and %k stand for.
struct ExecContext {
    std::string name;         // %c: the entry's (localized) Name
    std::string icon;         // %i: becomes "--icon" and the Icon value; nothing without an icon
    std::string desktopFile;  // %k: the entry's path
};

// Splits an Exec value (string escapes already decoded) into the argument
// vector of a launch without files, by the desktop entry rules:
// - arguments are separated by spaces; an argument may be quoted in whole
//   with double quotes, inside which only \" \` \$ \\ are escapes;
// - reserved characters (' \ > < ~ | & ; $ * ? # ( ) `) outside quotes and
//   control characters anywhere make the line malformed, so nothing that
//   needs a shell is ever half-understood;
// - %f %u %F %U are dropped (at most one of them may appear; %F %U %i only as
//   a whole argument), %% is "%", deprecated %d %D %n %N %v %m are removed,
//   an unquoted argument left empty by that is dropped, and any other code
//   is malformed;
// - the program must be written out: no field code in the first argument, and
//   a path in it must be absolute.
// The error says what is wrong.
std::expected<std::vector<std::string>, std::string> expandExecLine(std::string_view exec,
                                                                    const ExecContext& context);

}  // namespace platform::apps
