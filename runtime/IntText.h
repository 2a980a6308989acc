// Conversions between 32-bit integers and their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// Reads an integer text: leading spaces (0x20 only), at most one sign, then decimal digits or a
// hexadecimal prefix ("$", "x", "X", "0x", "0X") and hex digits, and nothing after the last digit.
// Decimal values must lie within the 32-bit range; hexadecimal texts hold at most eight
// significant digits, read as a 32-bit pattern and negated for "-".
std::optional<std::int32_t> TryStrToInt(std::string_view text) noexcept;

// As TryStrToInt, but raises EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

// Decimal text: "-" before the digits of a negative number, no leading zeros, "0" for zero.
std::string IntToStr(std::int64_t value);

}  // namespace rtl
