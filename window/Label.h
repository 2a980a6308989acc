// A label that sizes itself to its caption and may fill its bounds with a colour of its own.
#pragma once

#include <QLabel>
#include <QString>

#include <string_view>

namespace window {

class TLabel : public QLabel {
    Q_OBJECT
    // A named colour filling the label's bounds; empty to show the window's colour through.
    Q_PROPERTY(QString Color READ Color WRITE SetColor)

public:
    explicit TLabel(QWidget* parent = nullptr);

    QString Color() const { return color_; }
    void SetColor(const QString& name);

    // Shows the text as it is, never as markup, and resizes the label to it.
    void SetCaption(const QString& caption);

    // What a caption given as UTF-8 bytes shows: escaped as VisibleText does and cut to at most
    // kMaxShownCharacters. Touches no widget: the window makes it from a caption a run wrote.
    static QString ShownCaption(std::string_view caption);
    // Shows a text made by ShownCaption and resizes the label to it.
    void ShowText(const QString& shown);

    // Captions past this many characters are cut and end in "…": no label that long fits a screen.
    static constexpr int kMaxShownCharacters = 4096;

private:
    void ApplyColor();

    QString color_;
    QSize emptySize_;
};

}  // namespace window
