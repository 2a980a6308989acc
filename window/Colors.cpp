// The colour names a stored layout may use.
#include "Colors.h"

namespace window {

// Tries the exact, case-sensitive name against a fixed table first, then against four system names
// whose colours come from the given palette and so follow the theme.
QColor NamedColor(const QString& name, const QPalette& palette)
{
    struct Fixed {
        const char* name;
        QRgb rgb;
    };
    // The values are 0xRRGGBB with no alpha; QColor::fromRgb ignores alpha and makes them opaque,
    // so 0x008080 gives red 0, green 128, blue 128.
    static constexpr Fixed kFixed[] = {
        {"clBlack", 0x000000}, {"clMaroon", 0x800000}, {"clGreen", 0x008000}, {"clOlive", 0x808000},
        {"clNavy", 0x000080},  {"clPurple", 0x800080}, {"clTeal", 0x008080},  {"clGray", 0x808080},
        {"clSilver", 0xC0C0C0}, {"clRed", 0xFF0000},   {"clLime", 0x00FF00},  {"clYellow", 0xFFFF00},
        {"clBlue", 0x0000FF},  {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF}, {"clWhite", 0xFFFFFF},
    };
    for (const Fixed& fixed : kFixed) {
        if (name == QLatin1String(fixed.name))
            return QColor::fromRgb(fixed.rgb);
    }
    if (name == QLatin1String("clBtnFace"))
        return palette.color(QPalette::Button);
    if (name == QLatin1String("clWindowText"))
        return palette.color(QPalette::WindowText);
    if (name == QLatin1String("clWindow"))
        return palette.color(QPalette::Base);
    if (name == QLatin1String("clBtnText"))
        return palette.color(QPalette::ButtonText);
    return {};
}

}  // namespace window
