/*
 * Turns an Exec value into an argument vector in two stages. tokenize splits the text into
 * arguments, removes the quoting and remembers which arguments were quoted; expandExecLine then
 * replaces the field codes in each and checks the finished vector. Splitting has to come first, so
 * that a name with spaces put in by a code stays within one argument. The first error found ends
 * the work with a message.
 */
#include "Platform/Apps/ExecLine.h"

#include <algorithm>

namespace platform::apps {

namespace {

// Tested only outside quotes. The double quote is in the set as well, so one in the middle of a
// bare argument, as in a"b", is refused.
constexpr std::string_view kReserved = "\"'\\><~|&;$*?#()`";
constexpr std::string_view kQuotedEscapes = "\"`$\\";
constexpr std::string_view kDeprecatedCodes = "dDnNvm";

// The quoted flag must outlive the quotes: it keeps an empty "" as an argument and stops a quoted
// "%F" from counting as a code that stands alone.
struct Token {
    std::string text;
    bool quoted = false;
};

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// Each round skips spaces, then yields one token or returns. A space is the only separator; a tab
// is a control character and makes the line malformed.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view s) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (true) {
        while (i < s.size() && s[i] == ' ') {
            ++i;
        }
        if (i == s.size()) {
            return tokens;
        }
        Token token;
        if (s[i] == '"') {
            token.quoted = true;
            bool closed = false;
            // Starts behind the opening quote. At the closing one, i is moved on before the break,
            // so the check after the loop sees the character that follows.
            for (++i; i < s.size(); ++i) {
                const char c = s[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '\\') {
                    // The end test must come first, as it keeps s[i + 1] within the text.
                    if (i + 1 == s.size() || kQuotedEscapes.find(s[i + 1]) == std::string_view::npos) {
                        return std::unexpected("bad escape in a quoted argument");
                    }
                    token.text.push_back(s[++i]);
                    continue;
                }
                if (isControl(c)) {
                    return std::unexpected("control character in Exec");
                }
                token.text.push_back(c);
            }
            if (!closed) {
                return std::unexpected("unterminated quote in Exec");
            }
            // Refuses "a"b, where text directly follows the closing quote.
            if (i < s.size() && s[i] != ' ') {
                return std::unexpected("quotes must enclose a whole argument");
            }
        } else {
            for (; i < s.size() && s[i] != ' '; ++i) {
                const char c = s[i];
                if (isControl(c)) {
                    return std::unexpected("control character in Exec");
                }
                if (kReserved.find(c) != std::string_view::npos) {
                    return std::unexpected(std::string("reserved character ") + c + " must be quoted");
                }
                token.text.push_back(c);
            }
        }
        tokens.push_back(std::move(token));
    }
}

}  // namespace

std::expected<std::vector<std::string>, std::string> expandExecLine(std::string_view exec,
                                                                    const ExecContext& context) {
    auto tokens = tokenize(exec);
    if (!tokens) {
        return std::unexpected(tokens.error());
    }
    std::vector<std::string> argv;
    // Counted over the whole line and judged after the loop, so two codes in different arguments
    // are caught too.
    int fileCodes = 0;
    for (std::size_t t = 0; t < tokens->size(); ++t) {
        const Token& token = (*tokens)[t];
        const std::string& text = token.text;
        bool usedCode = false;
        // "%%" is left to the other branch, where it becomes a literal percent sign.
        if (!token.quoted && text.size() == 2 && text[0] == '%' && text[1] != '%') {
            // A field code standing as a whole argument.
            usedCode = true;
            switch (text[1]) {
                case 'f':
                case 'u':
                case 'F':
                case 'U':
                    // There are no files to pass, so the argument vanishes and is only counted.
                    ++fileCodes;
                    break;
                case 'i':
                    if (!context.icon.empty()) {
                        argv.emplace_back("--icon");
                        argv.push_back(context.icon);
                    }
                    break;
                case 'c':
                    // Pushed even when the name is empty, unlike the icon and the path, which add
                    // nothing then.
                    argv.push_back(context.name);
                    break;
                case 'k':
                    if (!context.desktopFile.empty()) {
                        argv.push_back(context.desktopFile);
                    }
                    break;
                default:
                    if (kDeprecatedCodes.find(text[1]) == std::string_view::npos) {
                        return std::unexpected("unknown field code " + text);
                    }
                    break;
            }
        } else {
            std::string out;
            // Scans the token, not the output, so a percent sign inside an inserted name is not
            // expanded again. With the name "My App", --name=%c becomes the single argument
            // "--name=My App".
            for (std::size_t j = 0; j < text.size(); ++j) {
                if (text[j] != '%') {
                    out.push_back(text[j]);
                    continue;
                }
                // Steps from the percent sign to its code; a token such as "50%" has none and is
                // malformed.
                if (++j == text.size()) {
                    return std::unexpected("unfinished field code");
                }
                const char code = text[j];
                if (code == '%') {
                    out.push_back('%');
                    continue;
                }
                usedCode = true;
                switch (code) {
                    case 'f':
                    case 'u':
                        ++fileCodes;
                        break;
                    case 'F':
                    case 'U':
                    case 'i':
                        // %F and %U can stand for several arguments and %i for two, which cannot
                        // be done inside one.
                        return std::unexpected(std::string("%") + code + " must stand alone");
                    case 'c':
                        out += context.name;
                        break;
                    case 'k':
                        out += context.desktopFile;
                        break;
                    default:
                        if (kDeprecatedCodes.find(code) == std::string_view::npos) {
                            return std::unexpected(std::string("unknown field code %") + code);
                        }
                        break;
                }
            }
            // An unquoted %d%n leaves nothing and is dropped, a quoted "%f" stays as an empty
            // argument, and --file=%f stays as "--file=".
            if (token.quoted || !out.empty() || !usedCode) {
                argv.push_back(std::move(out));
            }
        }
        // "%%" does not set usedCode, so a program name may contain a literal percent sign.
        if (t == 0 && usedCode) {
            return std::unexpected("the program must not be a field code");
        }
    }
    // A Name or Icon with a control character (a NUL would cut the argument
    // short at exec) is refused like one in the Exec line itself.
    for (const std::string& argument : argv) {
        if (std::any_of(argument.begin(), argument.end(), isControl)) {
            return std::unexpected("control character in an expanded field code");
        }
    }
    if (fileCodes > 1) {
        return std::unexpected("more than one file field code");
    }
    // The second test catches a line that starts with "", whose first argument exists but is
    // empty.
    if (argv.empty() || argv.front().empty()) {
        return std::unexpected("Exec names no program");
    }
    // "bin/app" is refused, since it would depend on the working directory; "app" and
    // "/usr/bin/app" pass.
    if (argv.front().find('/') != std::string::npos && argv.front().front() != '/') {
        return std::unexpected("program path must be absolute");
    }
    return argv;
}

}  // namespace platform::apps
