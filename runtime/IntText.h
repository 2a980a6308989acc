// Conversions between 32-bit integers and their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// Reads an integer text as its bytes stream by, in constant memory whatever its length: leading
// spaces (0x20 only), at most one sign, then decimal digits or a hexadecimal prefix ("$", "x",
// "X", "0x", "0X") and hex digits, and nothing after the last digit. Decimal values must lie
// within the 32-bit range; hexadecimal texts hold at most eight significant digits, read as a
// 32-bit pattern and negated for "-".
class IntTextParser {
public:
    void Feed(std::string_view bytes) noexcept;
    // The value of everything fed so far, or nothing when that is no integer text.
    std::optional<std::int32_t> Value() const noexcept;

private:
    enum class State : std::uint8_t { Spaces, AfterSign, AfterZero, Hex, HexDigits, Decimal, Invalid };

    State state_ = State::Spaces;
    bool negative_ = false;
    int significant_ = 0;      // hex digits after the leading zeros
    std::uint64_t value_ = 0;  // stays at or below the limit: once past it the text is invalid
};

std::optional<std::int32_t> TryStrToInt(std::string_view text) noexcept;

// As TryStrToInt, but raises EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

// The error for a text that is no integer text; `shown` is the text as the message names it.
[[noreturn]] void ThrowNotAnInteger(std::string_view shown);

// Decimal text: "-" before the digits of a negative number, no leading zeros, "0" for zero.
std::string IntToStr(std::int64_t value);

}  // namespace rtl
