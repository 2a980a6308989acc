// Integer text parsing and decimal formatting.
#include "IntText.h"

#include "Exceptions.h"

#include <charconv>
#include <cstring>

namespace rtl {

namespace {

// Returns the digit's value, 0 to 15, and -1 for a byte that is no hex digit, which Feed tests for
// before it uses the result.
int HexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char* SkipZeros(const char* p, const char* end) noexcept
{
    // Eight '0' characters as one word; all its bytes are equal, so the machine's byte order does
    // not matter.
    constexpr std::uint64_t kEightZeros = 0x3030303030303030ULL;
    // The length test comes first, so the copy never reads past end; memcpy also allows a p that
    // is not aligned.
    for (std::uint64_t word; end - p >= 8 && (std::memcpy(&word, p, 8), word == kEightZeros);)
        p += 8;
    while (p < end && *p == '0')
        ++p;
    return p;
}

}  // namespace

// Each piece resumes in the state the last one left, so a text may be cut anywhere, even between
// "0" and "x". A case that breaks out of the switch returns to the loop test, which keeps the next
// case from reading past the piece.
void IntTextParser::Feed(std::string_view bytes) noexcept
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        switch (state_) {
        case State::Spaces:
            while (p < end && *p == ' ')
                ++p;
            if (p == end)
                return;
            if (*p == '+' || *p == '-') {
                negative_ = *p++ == '-';
                // From here a space or a second sign is an invalid character, since only Spaces
                // accepts them.
                state_ = State::AfterSign;
                break;
            }
            [[fallthrough]];
        case State::AfterSign: {
            const char c = *p++;
            if (c == '$' || c == 'x' || c == 'X')
                state_ = State::Hex;
            else if (c == '0')
                state_ = State::AfterZero;  // a decimal zero, or the start of "0x"
            else if (c >= '1' && c <= '9') {
                value_ = static_cast<std::uint64_t>(c - '0');
                state_ = State::Decimal;
            } else
                state_ = State::Invalid;
            break;
        }
        case State::AfterZero:
            if (*p == 'x' || *p == 'X') {
                ++p;
                state_ = State::Hex;
                break;
            }
            // The byte is not consumed: in "07" the '7' is still to be read as a decimal digit.
            state_ = State::Decimal;
            [[fallthrough]];
        case State::Decimal: {
            // A long text is long only through leading zeros: skip them without arithmetic.
            if (value_ == 0)
                p = SkipZeros(p, end);
            // Leading zeros keep the value at 0, so stopping as soon as it passes the limit is
            // safe for any length of digit string.
            const std::uint64_t limit = negative_ ? 2147483648ULL : 2147483647ULL;
            // The check after each digit keeps value_ at most 2147483648 before the next
            // multiplication, so the 64-bit arithmetic cannot overflow.
            for (; p < end; ++p) {
                const char c = *p;
                if (c < '0' || c > '9') {
                    state_ = State::Invalid;
                    return;
                }
                value_ = value_ * 10 + static_cast<std::uint64_t>(c - '0');
                if (value_ > limit) {
                    state_ = State::Invalid;
                    return;
                }
            }
            return;
        }
        case State::Hex:
        case State::HexDigits:
            // Zeros are skipped only until a significant digit has come, also across pieces. They
            // count as digits, so "$000" is 0 while "$" alone is nothing.
            if (value_ == 0) {
                while (p < end && *p == '0') {
                    ++p;
                    state_ = State::HexDigits;
                }
            }
            for (; p < end; ++p) {
                const int d = HexDigit(*p);
                // Eight digits of four bits fill the 32-bit pattern; a ninth makes the text
                // invalid.
                if (d < 0 || ++significant_ > 8) {
                    state_ = State::Invalid;
                    return;
                }
                value_ = (value_ << 4) | static_cast<std::uint64_t>(d);
                state_ = State::HexDigits;
            }
            return;
        case State::Invalid:
            return;
        }
    }
}

// Changes nothing, so it may be asked between pieces: "0" gives 0, "0x" gives nothing, and "0x1F"
// gives 31.
std::optional<std::int32_t> IntTextParser::Value() const noexcept
{
    switch (state_) {
    case State::AfterZero:
    case State::Decimal: {
        // Negated in 64 bits, because 2147483648 fits no 32-bit signed integer though its negative
        // does.
        const auto magnitude = static_cast<std::int64_t>(value_);
        return static_cast<std::int32_t>(negative_ ? -magnitude : magnitude);
    }
    case State::HexDigits: {
        auto pattern = static_cast<std::uint32_t>(value_);
        if (negative_)
            pattern = 0U - pattern;  // wraps, so "-$80000000" stays the smallest value
        return static_cast<std::int32_t>(pattern);
    }
    default:
        return std::nullopt;  // empty, a sign alone, a prefix alone, or a wrong character
    }
}

std::optional<std::int32_t> TryStrToInt(std::string_view text) noexcept
{
    IntTextParser parser;
    parser.Feed(text);
    return parser.Value();
}

std::int32_t StrToInt(std::string_view text)
{
    if (const auto value = TryStrToInt(text))
        return *value;
    // Needs no return after it, as the function is declared noreturn.
    ThrowNotAnInteger(text);
}

void ThrowNotAnInteger(std::string_view shown)
{
    std::string message;
    message.reserve(shown.size() + 32);
    message.append("'").append(shown).append("' is not a valid integer value");
    throw EConvertError(std::move(message));
}

std::string IntToStr(std::int64_t value)
{
    // The longest text, "-9223372036854775808", takes 20 characters, so to_chars cannot run out of
    // room. It writes no terminator, hence the explicit end below.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return {buffer, result.ptr};
}

}  // namespace rtl
