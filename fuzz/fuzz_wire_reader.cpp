// links: TabletProtocol
//
// Input: one byte n, then n % 32 script bytes, then the bytes to read. Each
// script byte picks a read (low four bits) and its argument (high four bits);
// the reads run in order over the remaining bytes until one fails.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "Platform/Unicode/Unicode.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

using namespace tablet_protocol;

namespace {

// Aborts instead of using assert, so a broken rule still stops the run when NDEBUG is defined.
void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Built once on first use and never changed afterwards, so the fuzzer's repeated calls share one
// table and references into it stay valid.
const std::vector<TextRule>& rules() {
    static const std::vector<TextRule> all = [] {
        std::vector<TextRule> made;
        made.push_back(TextRule::make("appVersion", 1, 32, TextCharset::printableASCII).value());
        made.push_back(TextRule::make("displayName", 0, 64, TextCharset::displayText).value());
        made.push_back(TextRule::make("text", 0, 300, TextCharset::typedText).value());
        made.push_back(TextRule::make("bundleID", 3, 255, TextCharset::bundleIdentifier).value());
        // Both bounds are zero, so this rule accepts a length of 0 only; a larger length in the
        // input has to end in one of the errors checkText allows.
        made.push_back(TextRule::make("empty", 0, 0, TextCharset::displayText).value());
        return made;
    }();
    return all;
}

// A failed primitive read names its field, reports truncation and leaves the offset alone.
template <class T>
void checkPrimitive(WireReader& reader, std::size_t width, const WireResult<T>& result, std::size_t before,
                    std::span<const std::uint8_t> input) {
    if (!result) {
        require(result.error() == WireError::truncated("f"));
        // The subtraction cannot wrap, because the main loop holds the offset to at most the input
        // size after each step. A four-byte read with three bytes left must fail; with four left,
        // failing would abort here.
        require(reader.offset() == before && input.size() - before < width);
        return;
    }
    require(reader.offset() == before + width);
    std::uint64_t expected = 0;
    for (std::size_t index = 0; index < width; ++index) {
        // Rebuilds the value with the lowest byte first: 0x34 then 0x12 gives 0x1234. The cast
        // must come before the shift, since a byte promotes to int and shifting that by 32 or more
        // is undefined.
        expected |= static_cast<std::uint64_t>(input[before + index]) << (8 * index);
    }
    require(static_cast<std::uint64_t>(*result) == expected);
}

// Checks a text read from its result alone, without looking at the offset. A failure must have one
// of the listed forms, and a success must satisfy the rule and survive being written and read
// again.
void checkText(const WireResult<BoundedText>& result, const TextRule& rule, bool twoByteLength) {
    if (!result) {
        const WireError& error = result.error();
        // A missing length prefix is reported under the field name plus ".length", a body that
        // ends early under the plain name. An out-of-range count must also carry the rule's own
        // range and a count that really lies outside it.
        const bool expectedCase = error == WireError::truncated(rule.field() + ".length") ||
                                  error == WireError::truncated(rule.field()) ||
                                  error == WireError::invalidText(rule.field()) ||
                                  (error.is<WireError::CountOutOfRange>() &&
                                   error.as<WireError::CountOutOfRange>()->field == rule.field() &&
                                   error.as<WireError::CountOutOfRange>()->allowed == rule.byteRange() &&
                                   !rule.byteRange().contains(error.as<WireError::CountOutOfRange>()->count));
        require(expectedCase);
        return;
    }
    const BoundedText& text = *result;
    require(text.rule() == rule);
    require(rule.byteRange().contains(static_cast<std::int64_t>(text.utf8().size())));
    require(platform::unicode::isWellFormedUtf8(text.utf8()));
    require(validate(text.text(), rule.charset()));
    // What was read writes back to the same bytes and reads again to the same text.
    WireWriter writer(text.utf8().size() + 2);
    // The text is written with the prefix width it was read with, because one length byte can
    // express at most 255 and the "text" rule allows 300.
    require(twoByteLength ? writer.appendText16(text).has_value() : writer.appendText8(text).has_value());
    WireReader again(writer.bytes());
    const auto reread = twoByteLength ? again.readText16(rule) : again.readText8(rule);
    // Reaching the end proves that the writer added nothing beyond the prefix and the text.
    require(reread.has_value() && *reread == text && again.isAtEnd());
}

}  // namespace

// Each call makes its own reader, so only the constant rule table is shared between inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The script may take all that follows the first byte. With a first byte of 40 and a size of
    // 6, 40 % 32 asks for 8 but only 5 remain, so the reads run on empty input.
    const std::size_t scriptLength = std::min<std::size_t>(data[0] % 32, size - 1);
    const std::span<const std::uint8_t> script(data + 1, scriptLength);
    const std::span<const std::uint8_t> input(data + 1 + scriptLength, size - 1 - scriptLength);

    // Compares the two UTF-8 routines on the whole input, whatever the script holds: one must
    // accept exactly what the other decodes.
    require(platform::unicode::isWellFormedUtf8(input) ==
            platform::unicode::decodeUtf8(
                std::string_view(reinterpret_cast<const char*>(input.data()), input.size()))
                .has_value());

    WireReader reader(input);
    for (const std::uint8_t step : script) {
        const std::size_t before = reader.offset();
        const unsigned argument = step >> 4;
        bool failed = false;
        switch (step & 0x0F) {
            case 0: {
                const auto value = reader.readUInt8("f");
                checkPrimitive(reader, 1, value, before, input);
                failed = !value;
                break;
            }
            case 1: {
                const auto value = reader.readUInt16("f");
                checkPrimitive(reader, 2, value, before, input);
                failed = !value;
                break;
            }
            case 2: {
                const auto value = reader.readUInt32("f");
                checkPrimitive(reader, 4, value, before, input);
                failed = !value;
                break;
            }
            case 3: {
                const auto value = reader.readUInt64("f");
                checkPrimitive(reader, 8, value, before, input);
                failed = !value;
                break;
            }
            case 4: {
                // Arguments 0 to 15 become counts -2 to 13, so negative counts are tried too. They
                // must fail as truncated and leave the offset alone, like a count that is too
                // large.
                const std::int64_t count = static_cast<std::int64_t>(argument) - 2;
                const auto view = reader.readBytes(count, "f");
                if (view) {
                    // The view must point into the input itself, which rules out a copy; this
                    // holds for a count of zero as well.
                    require(static_cast<std::int64_t>(view->size()) == count &&
                            view->data() == input.data() + before &&
                            reader.offset() == before + view->size());
                } else {
                    require(view.error() == WireError::truncated("f") && reader.offset() == before);
                }
                failed = !view;
                break;
            }
            case 5: {
                const auto id = reader.readSessionID();
                if (id) {
                    // The result wraps an optional: a successful read consumes 16 bytes even when
                    // it yields no ID, and an ID that is present must not be zero.
                    require(reader.offset() == before + 16 && (!id->has_value() || !(*id)->isZero()));
                } else {
                    require(id.error() == WireError::truncated("sessionID") && reader.offset() == before);
                }
                failed = !id;
                break;
            }
            case 6:
            case 7: {
                // For example, step 0x77 has argument 7, and 7 % 5 picks the "text" rule, while
                // its low bits select the two-byte length.
                const TextRule& rule = rules()[argument % rules().size()];
                const bool twoByteLength = (step & 0x0F) == 7;
                const auto text = twoByteLength ? reader.readText16(rule) : reader.readText8(rule);
                checkText(text, rule, twoByteLength);
                failed = !text;
                break;
            }
            default:
                // Low values 8 to 15 take everything that is left, so a later fixed-width read
                // finds no bytes.
                failed = !reader.readBytes(static_cast<std::int64_t>(reader.remaining()), "rest");
                break;
        }
        // Also guards the next step, whose checks subtract the offset from the input size.
        require(reader.offset() <= input.size());
        if (failed) {
            break;  // callers abandon a reader at its first error
        }
    }
    return 0;
}
