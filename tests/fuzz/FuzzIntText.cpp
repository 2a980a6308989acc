// Fuzzes integer text conversion against the regular-expression model.
#include "runtime/Exceptions.h"
#include "runtime/IntText.h"

#include "Model.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64)
        return -1;  // longer texts add nothing the model can tell apart
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto got = rtl::TryStrToInt(text);
    if (got != model::IntegerText(text))
        std::abort();
    try {
        if (rtl::StrToInt(text) != *got)
            std::abort();
    } catch (const rtl::EConvertError& error) {
        if (got || error.Message() != "'" + text + "' is not a valid integer value")
            std::abort();
    }
    if (got && rtl::StrToInt(rtl::IntToStr(*got)) != *got)
        std::abort();
    return 0;
}
