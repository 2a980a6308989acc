// Integer texts: the accepted syntax, the values it reads, and the exact error for the rest.
#include "runtime/Exceptions.h"
#include "runtime/IntText.h"

#include "RowName.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using ::testing::Eq;
using ::testing::Property;
using ::testing::Throws;

// The text is a C string, which ends at its first NUL; no accepted text holds one, so that is
// enough here.
struct ValidRow {
    const char* name;
    const char* text;
    std::int32_t value;
};

class ValidIntText : public ::testing::TestWithParam<ValidRow> {};

// What the parser makes of a text fed in two pieces split at `cut`, as a line's bytes arrive.
std::optional<std::int32_t> FedInTwo(std::string_view text, std::size_t cut)
{
    // One parser takes both pieces, so a sign, prefix or digits read from the first must carry
    // over into the second. The value is asked for only after the last piece, since a text such as
    // "0x" is incomplete rather than wrong until it ends.
    rtl::IntTextParser parser;
    parser.Feed(text.substr(0, cut));
    parser.Feed(text.substr(cut));
    return parser.Value();
}

TEST_P(ValidIntText, ReadsItsValue)
{
    EXPECT_EQ(rtl::StrToInt(GetParam().text), GetParam().value);
}

TEST_P(ValidIntText, ReadsTheSameWhereverItsBytesAreSplit)
{
    const std::string_view text = GetParam().text;
    // The cut runs up to and including the size, so the first or the last piece is empty once
    // each. "0x10" is split five ways; at cut 1 the parser gets "0", which could be a whole
    // decimal number, and must still take the "x" that follows as part of a prefix.
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
        EXPECT_EQ(FedInTwo(text, cut), GetParam().value) << "split at " << cut;
}

// Hex digits give a 32-bit pattern, read as signed, so $FFFFFFFF is -1. A minus then negates
// within 32 bits: -$FFFFFFFF is 1, and -$80000000 stays the smallest value. Leading zeros do not
// count towards the eight digits.
INSTANTIATE_TEST_SUITE_P(Table, ValidIntText, ::testing::Values(
    ValidRow{"Zero", "0", 0},
    ValidRow{"Plain", "10", 10},
    ValidRow{"LeadingZeros", "0000020", 20},
    ValidRow{"ManyLeadingZeros", "000000000000000000000000042", 42},
    ValidRow{"Plus", "+7", 7},
    ValidRow{"Minus", "-7", -7},
    ValidRow{"MinusZero", "-0", 0},
    ValidRow{"LeadingSpaces", "   9", 9},
    ValidRow{"SpacesBeforeSign", "  -9", -9},
    ValidRow{"Largest", "2147483647", std::numeric_limits<std::int32_t>::max()},
    ValidRow{"Smallest", "-2147483648", std::numeric_limits<std::int32_t>::min()},
    ValidRow{"DollarHex", "$A", 10},
    ValidRow{"DollarHexTwoDigits", "$14", 20},
    ValidRow{"LowerX", "x1f", 31},
    ValidRow{"UpperX", "XFF", 255},
    ValidRow{"ZeroX", "0x10", 16},
    ValidRow{"ZeroUpperX", "0XaB", 171},
    ValidRow{"HexAllOnesIsMinusOne", "$FFFFFFFF", -1},
    ValidRow{"HexSignBit", "$80000000", std::numeric_limits<std::int32_t>::min()},
    ValidRow{"NegatedHexSignBit", "-$80000000", std::numeric_limits<std::int32_t>::min()},
    ValidRow{"NegatedAllOnes", "-$FFFFFFFF", 1},
    ValidRow{"NegatedHex", "-$A", -10},
    ValidRow{"PlusHex", "+0x7FFFFFFF", std::numeric_limits<std::int32_t>::max()},
    ValidRow{"HexLeadingZerosNotSignificant", "$00000000012345678", 0x12345678},
    ValidRow{"HexZero", "$0", 0},
    ValidRow{"SpacesThenHex", "  $a", 10}),
    RowName());

// The text is a std::string, unlike in the valid rows, so that a row can hold a NUL byte inside
// it.
struct InvalidRow {
    const char* name;
    std::string text;
};

class InvalidIntText : public ::testing::TestWithParam<InvalidRow> {};

TEST_P(InvalidIntText, RaisesConvertErrorNamingTheText)
{
    const std::string& text = GetParam().text;
    EXPECT_FALSE(rtl::TryStrToInt(text).has_value());
    // Compared through Message(), which keeps a NUL byte that what() would end the text at.
    EXPECT_THAT([&] { rtl::StrToInt(text); },
                Throws<rtl::EConvertError>(Property(&rtl::EConvertError::Message,
                                                    Eq("'" + text + "' is not a valid integer value"))));
}

TEST_P(InvalidIntText, StaysInvalidWhereverItsBytesAreSplit)
{
    const std::string& text = GetParam().text;
    // An empty text still gets one round, with two empty pieces. At the last cut an empty piece
    // follows the whole text, and must not clear an error already met.
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
        EXPECT_FALSE(FedInTwo(text, cut).has_value()) << "split at " << cut;
}

// The limits are missed by one: 2147483648, -2147483649, and $100000000, which needs 33 bits. In
// NulInside the literal is in two parts because "\02" would be a single octal escape, and the
// length 3 keeps the bytes after the NUL.
INSTANTIATE_TEST_SUITE_P(Table, InvalidIntText, ::testing::Values(
    InvalidRow{"Empty", ""},
    InvalidRow{"SpacesOnly", "   "},
    InvalidRow{"SignAlone", "-"},
    InvalidRow{"PlusAlone", "+"},
    InvalidRow{"DollarAlone", "$"},
    InvalidRow{"ZeroXAlone", "0x"},
    InvalidRow{"XAlone", "X"},
    InvalidRow{"SignedPrefixAlone", "-$"},
    InvalidRow{"TrailingSpace", "20 "},
    InvalidRow{"TabBefore", "\t5"},
    InvalidRow{"SpaceAfterSign", "- 5"},
    InvalidRow{"TwoSigns", "+-5"},
    InvalidRow{"SignAfterPrefix", "$-5"},
    InvalidRow{"Letters", "abc"},
    InvalidRow{"DigitsThenLetter", "12a"},
    InvalidRow{"HexDigitInDecimal", "1F"},
    InvalidRow{"BadHexDigit", "$G"},
    InvalidRow{"DoubleZeroX", "00x1"},
    InvalidRow{"DecimalPoint", "1.5"},
    InvalidRow{"AboveLargest", "2147483648"},
    InvalidRow{"BelowSmallest", "-2147483649"},
    InvalidRow{"FarAbove", "99999999999999999999999"},
    InvalidRow{"NineHexDigits", "$100000000"},
    InvalidRow{"NulInside", std::string("1\0" "2", 3)},
    InvalidRow{"HighByte", "1\xC3\xA9"}),
    RowName());

TEST(IntToStr, WritesDecimalText)
{
    EXPECT_EQ(rtl::IntToStr(0), "0");
    EXPECT_EQ(rtl::IntToStr(19), "19");
    EXPECT_EQ(rtl::IntToStr(-2147483648LL), "-2147483648");
    // Above the 32-bit maximum of 2147483647, so IntToStr must take a wider integer than StrToInt
    // returns.
    EXPECT_EQ(rtl::IntToStr(2252581215LL), "2252581215");
}

TEST(IntToStr, RoundTripsThroughStrToInt)
{
    // The smallest value is the delicate one: its magnitude, 2147483648, does not fit in a signed
    // 32-bit integer.
    for (const std::int32_t v : {std::numeric_limits<std::int32_t>::min(), -1, 0, 1, 65536, std::numeric_limits<std::int32_t>::max()})
        EXPECT_EQ(rtl::StrToInt(rtl::IntToStr(v)), v);
}

}  // namespace
