// What an accessible plain text answers, worked out over the whole string: the model the memo's
// accessibility interface is compared with.
#pragma once

#include <QAccessible>
#include <QString>
#include <QTextBoundaryFinder>

#include <map>
#include <utility>
#include <vector>

// Qt's own rules for a text interface (Qt 6.4's defaults), walked boundary by boundary over the
// whole text, with their two endless cases mended: a search back that passes the text's start
// stops there, and the word or sentence at the text's end is the one that ends there. Characters
// are grapheme clusters, words and sentences the pieces between boundaries that start or end one,
// lines and paragraphs the lines with their '\n'. A word runs on to where the next piece starts,
// as AT-SPI's word-start pieces do: white space after it on its line is its own, while a line
// break is a piece of its own.
class AccessibleTextModel {
public:
    explicit AccessibleTextModel(QString text) : text_(std::move(text)) {}

    int Length() const { return static_cast<int>(text_.size()); }

    QString Before(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const
    {
        *start = *end = -1;
        if (offset == -1)
            offset = Length();
        if (Length() == 0 || offset <= 0 || offset > Length() || type == QAccessible::NoBoundary)
            return {};
        if (IsLine(type))
            return Line(-1, offset, start, end);
        QTextBoundaryFinder finder = Finder(type);
        finder.setPosition(offset);
        while (finder.position() > 0 && !IsCut(type, finder))
            finder.toPreviousBoundary();
        if (finder.position() <= 0)
            return {};  // nothing before the first piece
        *end = static_cast<int>(finder.position());
        do
            finder.toPreviousBoundary();
        while (finder.position() > 0 && !IsCut(type, finder));
        *start = static_cast<int>(finder.position());
        return text_.mid(*start, *end - *start);
    }

    QString At(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const
    {
        *start = *end = -1;
        if (offset == -1)
            offset = Length();
        if (Length() == 0 || offset < 0 || offset > Length())
            return {};
        if (type == QAccessible::NoBoundary) {
            *start = 0;
            *end = Length();
            return text_;
        }
        if (IsLine(type))
            return Line(0, offset, start, end);
        if (offset == Length()) {
            if (type == QAccessible::CharBoundary)
                return {};
            --offset;
        }
        QTextBoundaryFinder finder = Finder(type);
        finder.setPosition(offset);
        while (finder.position() > 0 && !IsCut(type, finder))
            finder.toPreviousBoundary();
        *start = static_cast<int>(finder.position());
        do
            finder.toNextBoundary();
        while (finder.position() < Length() && !IsCut(type, finder));
        *end = static_cast<int>(finder.position());
        return text_.mid(*start, *end - *start);
    }

    QString After(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const
    {
        *start = *end = -1;
        if (offset == -1)
            offset = Length();
        if (Length() == 0 || offset < 0 || offset >= Length() || type == QAccessible::NoBoundary)
            return {};
        if (IsLine(type))
            return Line(1, offset, start, end);
        QTextBoundaryFinder finder = Finder(type);
        finder.setPosition(offset);
        do
            finder.toNextBoundary();
        while (finder.position() >= 0 && finder.position() < Length() && !IsCut(type, finder));
        const int from = static_cast<int>(finder.position());
        if (from < 0 || from >= Length())
            return {};
        do
            finder.toNextBoundary();
        while (finder.position() >= 0 && finder.position() < Length() && !IsCut(type, finder));
        *start = from;
        *end = static_cast<int>(finder.position());
        return text_.mid(*start, *end - *start);
    }

private:
    // A finder over the whole text, its boundaries worked out once for every kind.
    QTextBoundaryFinder Finder(QAccessible::TextBoundaryType type) const
    {
        auto found = finders_.find(Kind(type));
        if (found == finders_.end())
            found = finders_.emplace(Kind(type), QTextBoundaryFinder(Kind(type), text_)).first;
        return found->second;
    }
    static bool IsLine(QAccessible::TextBoundaryType type)
    {
        return type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary;
    }
    static QTextBoundaryFinder::BoundaryType Kind(QAccessible::TextBoundaryType type)
    {
        return type == QAccessible::CharBoundary ? QTextBoundaryFinder::Grapheme
             : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                 : QTextBoundaryFinder::Sentence;
    }
    static bool IsItemEdge(const QTextBoundaryFinder& finder)
    {
        return finder.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem);
    }
    bool IsCut(QAccessible::TextBoundaryType type, const QTextBoundaryFinder& finder) const
    {
        if (type != QAccessible::WordBoundary)
            return IsItemEdge(finder);
        if (wordCuts_.empty())
            FindWordCuts();
        return wordCuts_[static_cast<std::size_t>(finder.position())];
    }
    // Every word cut of the text, worked out once: the item edges and the line breaks' edges, then
    // none where white space (no line break) follows a piece that is not white space.
    void FindWordCuts() const
    {
        const auto size = static_cast<std::size_t>(Length());
        wordCuts_.assign(size + 1, false);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text_);
        for (qsizetype p = finder.toNextBoundary(); p > 0 && p < Length(); p = finder.toNextBoundary())
            wordCuts_[static_cast<std::size_t>(p)] = IsItemEdge(finder) || text_[p] == u'\n' || text_[p - 1] == u'\n';
        finder.toEnd();
        wordCuts_[size] = size > 0 && (IsItemEdge(finder) || text_.back() == u'\n');
        wordCuts_[0] = true;
        const auto isLineSpace = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                if (!text_[static_cast<qsizetype>(i)].isSpace() || text_[static_cast<qsizetype>(i)] == u'\n')
                    return false;
            }
            return from < to;
        };
        std::size_t start = 0;
        for (std::size_t at = 1; at < size; ++at) {
            if (!wordCuts_[at])
                continue;
            std::size_t next = at + 1;
            while (next < size && !wordCuts_[next])
                ++next;
            if (isLineSpace(at, next) && !isLineSpace(start, at) && text_[static_cast<qsizetype>(at - 1)] != u'\n')
                wordCuts_[at] = false;
            else
                start = at;
        }
    }

    // The line before (-1), at (0) or after (1) an offset, by the text's '\n's.
    QString Line(int side, int offset, int* start, int* end) const
    {
        const int length = Length();
        if (side == 1) {
            offset = static_cast<int>(text_.indexOf(u'\n', std::min(offset, length - 1)));
            if (offset < 0)
                return {};
            ++offset;
        } else if (side == -1) {
            offset = static_cast<int>(text_.lastIndexOf(u'\n', std::max(offset - 1, 0)));
            if (offset < 0)
                return {};
        }
        *start = offset > 0 ? static_cast<int>(text_.lastIndexOf(u'\n', offset - 1)) + 1 : 0;
        *end = static_cast<int>(text_.indexOf(u'\n', std::min(offset, length - 1))) + 1;
        if (*end <= 0 || *end > length)
            *end = length;
        return text_.mid(*start, *end - *start);
    }

    QString text_;
    mutable std::map<QTextBoundaryFinder::BoundaryType, QTextBoundaryFinder> finders_;
    mutable std::vector<bool> wordCuts_;
};
