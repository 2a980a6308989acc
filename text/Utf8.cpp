// UTF-8 as the program reads it: decoding, and counting UTF-16 units fast over ASCII.
#include "Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

char32_t DecodeUtf8(std::string_view bytes, std::size_t& length) noexcept
{
    length = 0;
    if (bytes.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t size = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        c = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        c = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        c = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < size)
        return 0;
    for (std::size_t i = 1; i < size; ++i) {
        if (!IsUtf8Continuation(bytes[i]))
            return 0;
        c = (c << 6) | (byte(i) & 0x3Fu);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    length = size;
    return c;
}

std::size_t Utf8CharacterLength(std::string_view bytes) noexcept
{
    std::size_t length = 0;
    DecodeUtf8(bytes, length);
    return length;
}

std::uint64_t Utf16Units(std::string_view text)
{
    std::uint64_t units = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // 16 bytes at a time: a unit for every byte that is no continuation, two for a 4-byte
    // sequence's lead (as signed bytes, continuations are below -64 and such leads from -16 up).
    const __m128i belowLead = _mm_set1_epi8(-64);
    const __m128i fourLead = _mm_set1_epi8(-17);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (high == 0) {
            units += 16;  // ASCII, as listed numbers are
            continue;
        }
        const auto continuations = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, belowLead)));
        const auto leads = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(bytes, fourLead), _mm_cmplt_epi8(bytes, zero))));
        units += static_cast<std::uint64_t>(16 - __builtin_popcount(continuations) + __builtin_popcount(leads));
    }
#endif
    for (const char c : text.substr(i)) {
        if (!IsUtf8Continuation(c))
            units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;  // a 4-byte sequence is a surrogate pair
    }
    return units;
}

std::size_t ByteOfUtf16(std::string_view text, std::uint64_t index)
{
    std::size_t byte = 0;
    std::uint64_t units = 0;
#if defined(__SSE2__)
    // ASCII runs: a byte a unit.
    while (byte + 16 <= text.size() && units + 16 <= index) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + byte));
        if (_mm_movemask_epi8(bytes) != 0)
            break;
        byte += 16;
        units += 16;
    }
#endif
    while (byte < text.size() && units < index) {
        const auto lead = static_cast<unsigned char>(text[byte]);
        units += lead >= 0xF0 ? 2 : 1;
        ++byte;
        while (byte < text.size() && IsUtf8Continuation(text[byte]))
            ++byte;
    }
    return byte;
}

}  // namespace text
