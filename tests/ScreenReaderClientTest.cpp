// The memo as a screen reader hears it: libatspi's answers over a real accessibility bus, from the
// program in a child process, against a plain-text model in characters; and the messages on that
// bus that the program must survive.
#include "AccessibleTextModel.h"
#include "AtspiHost.h"
#include "platform/CharacterOffsets.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTextBoundaryFinder>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char* g_host = nullptr;  // the program's window for these tests (tests/ScreenReaderHost.cpp)
std::string g_work;            // a folder of this run's own

// The UTF-16 model's answers with their offsets counted in characters (code points), as AT-SPI
// counts them and as a client indexes the UTF-8 text it is sent.
class CharacterModel {
public:
    explicit CharacterModel(const QString& text) : text_(text), units_(text)
    {
        for (int u = 0; u < text.size(); ++u) {
            characterOf_.push_back(static_cast<int>(unitOf_.size()));
            if (!text[u].isLowSurrogate() || u == 0 || !text[u - 1].isHighSurrogate())
                unitOf_.push_back(u);
        }
        characterOf_.push_back(static_cast<int>(unitOf_.size()));
        unitOf_.push_back(static_cast<int>(text.size()));
    }

    int Length() const { return static_cast<int>(unitOf_.size()) - 1; }
    std::string Utf8() const { return text_.toStdString(); }

    struct Piece {
        std::string text;
        int start = -1;
        int end = -1;
        bool operator==(const Piece&) const = default;
    };
    Piece Around(int side, int character, QAccessible::TextBoundaryType type) const
    {
        const int unit = character < 0 ? character : character > Length() ? static_cast<int>(text_.size()) + 1 : unitOf_[static_cast<std::size_t>(character)];
        int start = -1;
        int end = -1;
        const QString piece = side < 0 ? units_.Before(unit, type, &start, &end)
                            : side > 0 ? units_.After(unit, type, &start, &end)
                                       : units_.At(unit, type, &start, &end);
        return {piece.toStdString(), start < 0 ? start : characterOf_[static_cast<std::size_t>(start)],
                end < 0 ? end : characterOf_[static_cast<std::size_t>(end)]};
    }
    std::string Text(int from, int to) const
    {
        return text_.mid(unitOf_[static_cast<std::size_t>(from)], unitOf_[static_cast<std::size_t>(to)] - unitOf_[static_cast<std::size_t>(from)]).toStdString();
    }
    int CodePoint(int character) const
    {
        const int u = unitOf_[static_cast<std::size_t>(character)];
        return static_cast<int>(text_[u].isHighSurrogate() && u + 1 < text_.size() ? QChar::surrogateToUcs4(text_[u], text_[u + 1]) : text_[u].unicode());
    }

private:
    QString text_;
    AccessibleTextModel units_;
    std::vector<int> unitOf_;       // the unit where each character starts, and the text's end
    std::vector<int> characterOf_;  // the character each unit belongs to, and the text's end
};

std::string WriteText(const std::string& name, const QString& text)
{
    const std::string path = g_work + "/" + name + ".txt";
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        return {};
    return path;
}

struct TextCase {
    const char* name;
    QString text;
    bool points = false;  // each cluster is hit at its place (the view lays it out as one)
};

// The characters (code points) that start a grapheme cluster and are not a line's end: the
// centre of such a character's extents is a point on it, where a hit test lands.
std::set<int> HitCharacters(const QString& text)
{
    std::set<int> hits;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    int character = 0;
    for (qsizetype unit = 0; unit < text.size(); ++unit) {
        if (text[unit].isLowSurrogate())
            continue;
        clusters.setPosition(unit);
        if (clusters.isAtBoundary() && text[unit] != u'\n' && text[unit] != u'\r')
            hits.insert(character);
        ++character;
    }
    return hits;
}

// Texts whose characters are not one UTF-16 unit each, or whose pieces are not one character.
std::vector<TextCase> TextCases()
{
    return {
        {"DigitLines", QStringLiteral("Memo1\n11\n13\n17\n1"), true},
        {"Emoji", QStringLiteral("😀b😀cd été"), true},
        {"Flags", QStringLiteral("🇫🇷🇩🇪 x 🇯🇵"), true},
        {"CombiningMarks", QStringLiteral("e\u0301te\u0301 x\u0308\u0323y"), true},
        {"JoinedEmoji", QStringLiteral("👍🏽c 👨\u200d👩\u200d👧 end"), true},
        {"CrLf", QStringLiteral("one\r\ntwo\r\n\r\nthree"), true},
        {"Cyrillic", QStringLiteral("Привет, мир. Как дела?\nЁж"), true},
        {"RightToLeft", QStringLiteral("שלום עולם\nمرحبا بالعالم 123")},
        {"EmptyLines", QStringLiteral("\n\na\n\n")},
    };
}

class TextAsHeard : public testing::TestWithParam<TextCase> {};

constexpr AtspiTextBoundaryType kBoundaries[] = {ATSPI_TEXT_BOUNDARY_CHAR, ATSPI_TEXT_BOUNDARY_WORD_START,
                                                 ATSPI_TEXT_BOUNDARY_SENTENCE_START, ATSPI_TEXT_BOUNDARY_LINE_START};
QAccessible::TextBoundaryType QtBoundary(AtspiTextBoundaryType type)
{
    switch (type) {
    case ATSPI_TEXT_BOUNDARY_CHAR: return QAccessible::CharBoundary;
    case ATSPI_TEXT_BOUNDARY_WORD_START: return QAccessible::WordBoundary;
    case ATSPI_TEXT_BOUNDARY_SENTENCE_START: return QAccessible::SentenceBoundary;
    default: return QAccessible::LineBoundary;
    }
}
constexpr AtspiTextGranularity kGranularities[] = {ATSPI_TEXT_GRANULARITY_CHAR, ATSPI_TEXT_GRANULARITY_WORD, ATSPI_TEXT_GRANULARITY_SENTENCE,
                                                   ATSPI_TEXT_GRANULARITY_LINE, ATSPI_TEXT_GRANULARITY_PARAGRAPH};
constexpr QAccessible::TextBoundaryType kGranularityBoundaries[] = {QAccessible::CharBoundary, QAccessible::WordBoundary,
                                                                    QAccessible::SentenceBoundary, QAccessible::LineBoundary,
                                                                    QAccessible::ParagraphBoundary};

CharacterModel::Piece Heard(AtspiTextRange* range)
{
    CharacterModel::Piece piece{range ? range->content : "", range ? range->start_offset : -2, range ? range->end_offset : -2};
    if (range)
        g_boxed_free(ATSPI_TYPE_TEXT_RANGE, range);
    return piece;
}

// Every Text method at every offset, and one past each end, against the model.
TEST_P(TextAsHeard, EveryMethodAtEveryOffsetAnswersAsTheModelInCharacters)
{
    const TextCase& row = GetParam();
    const CharacterModel model(row.text);
    Host host(g_host, g_work, {"--text", WriteText(row.name, row.text)});
    ASSERT_TRUE(host.Found()) << host.HowEnded();
    AtspiText* const text = host.Text();
    GError* error = nullptr;

    ASSERT_EQ(Take(atspi_text_get_text(text, 0, -1, &error)), model.Utf8());
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(atspi_text_get_character_count(text, nullptr), model.Length());
    const int length = model.Length();
    const std::set<int> hits = HitCharacters(row.text);
    for (int offset = -1; offset <= length + 1; ++offset) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        for (const AtspiTextBoundaryType type : kBoundaries) {
            SCOPED_TRACE("boundary " + std::to_string(type));
            EXPECT_EQ(Heard(atspi_text_get_text_before_offset(text, offset, type, nullptr)), model.Around(-1, offset, QtBoundary(type)));
            EXPECT_EQ(Heard(atspi_text_get_text_at_offset(text, offset, type, nullptr)), model.Around(0, offset, QtBoundary(type)));
            EXPECT_EQ(Heard(atspi_text_get_text_after_offset(text, offset, type, nullptr)), model.Around(1, offset, QtBoundary(type)));
        }
        for (std::size_t g = 0; g < std::size(kGranularities); ++g)
            EXPECT_EQ(Heard(atspi_text_get_string_at_offset(text, offset, kGranularities[g], nullptr)),
                      model.Around(0, offset, kGranularityBoundaries[g]))
                << "granularity " << g;
        if (offset < 0 || offset > length)
            continue;
        if (offset < length) {
            EXPECT_EQ(static_cast<int>(atspi_text_get_character_at_offset(text, offset, nullptr)), model.CodePoint(offset));
        }
        for (int to = offset; to <= length; ++to)
            EXPECT_EQ(Take(atspi_text_get_text(text, offset, to, nullptr)), model.Text(offset, to)) << "to " << to;
        EXPECT_TRUE(atspi_text_set_caret_offset(text, offset, nullptr));
        EXPECT_EQ(atspi_text_get_caret_offset(text, nullptr), offset);
        EXPECT_TRUE(atspi_text_set_selection(text, 0, 0, offset, nullptr));
        AtspiRange* selection = atspi_text_get_selection(text, 0, nullptr);
        EXPECT_EQ(selection->start_offset, 0);
        EXPECT_EQ(selection->end_offset, offset);
        g_boxed_free(ATSPI_TYPE_RANGE, selection);
        EXPECT_EQ(atspi_text_get_n_selections(text, nullptr), offset > 0 ? 1 : 0);
        gint start = -2;
        gint end = -2;
        GHashTable* attributes = atspi_text_get_attribute_run(text, offset, FALSE, &start, &end, &error);
        EXPECT_EQ(error, nullptr);
        EXPECT_LE(start, offset);
        EXPECT_LE(end, length);
        if (attributes)
            g_hash_table_unref(attributes);
    }
    // The rest of the interface answers in the signatures libatspi reads (it fails the call
    // with an error where a reply's signature differs).
    const auto answers = [&](const char* what) {
        EXPECT_EQ(error, nullptr) << what << ": " << error->message;
        g_clear_error(&error);
    };
    g_free(atspi_text_get_attribute_value(text, 0, const_cast<gchar*>("font-family"), &error));
    answers("GetAttributeValue");
    if (GHashTable* attributes = atspi_text_get_attributes(text, 0, nullptr, nullptr, &error))
        g_hash_table_unref(attributes);
    answers("GetAttributes");
    if (GHashTable* attributes = atspi_text_get_default_attributes(text, &error))
        g_hash_table_unref(attributes);
    answers("GetDefaultAttributes");
    if (GArray* ranges = atspi_text_get_bounded_ranges(text, 0, 0, 10000, 10000, ATSPI_COORD_TYPE_SCREEN, ATSPI_TEXT_CLIP_NONE,
                                                       ATSPI_TEXT_CLIP_NONE, &error))
        g_array_unref(ranges);
    answers("GetBoundedRanges");
    EXPECT_TRUE(atspi_text_scroll_substring_to(text, 0, length, ATSPI_SCROLL_ANYWHERE, &error));
    answers("ScrollSubstringTo");
    EXPECT_TRUE(atspi_text_scroll_substring_to_point(text, 0, length, ATSPI_COORD_TYPE_WINDOW, 0, 0, &error));
    answers("ScrollSubstringToPoint");
    EXPECT_TRUE(atspi_text_add_selection(text, 0, length, &error));
    answers("AddSelection");
    EXPECT_TRUE(atspi_text_remove_selection(text, 0, &error));
    answers("RemoveSelection");
    EXPECT_EQ(atspi_text_get_n_selections(text, nullptr), 0);

    // Every character's place, in the window's coordinates, which a move of the window by its
    // manager leaves as they are: the range's extents are the union of its characters'.
    for (int from = 0; from < length; ++from) {
        int left = INT_MAX;
        int top = INT_MAX;
        int right = INT_MIN;
        int bottom = INT_MIN;
        for (int to = from + 1; to <= length; ++to) {
            AtspiRect* character = atspi_text_get_character_extents(text, to - 1, ATSPI_COORD_TYPE_WINDOW, &error);
            ASSERT_EQ(error, nullptr) << error->message;
            if (character->width > 0 && character->height > 0) {
                left = std::min(left, character->x);
                top = std::min(top, character->y);
                right = std::max(right, character->x + character->width);
                bottom = std::max(bottom, character->y + character->height);
            }
            g_boxed_free(ATSPI_TYPE_RECT, character);
            AtspiRect* range = atspi_text_get_range_extents(text, from, to, ATSPI_COORD_TYPE_WINDOW, &error);
            ASSERT_EQ(error, nullptr) << error->message;
            if (left <= right)
                EXPECT_TRUE(range->x == left && range->y == top && range->width == right - left && range->height == bottom - top)
                    << from << ".." << to << ": " << range->x << "," << range->y << " " << range->width << "x" << range->height;
            else
                EXPECT_TRUE(range->width <= 0 || range->height <= 0) << from << ".." << to;
            g_boxed_free(ATSPI_TYPE_RECT, range);
            if (row.points && left <= right && to == from + 1 && hits.count(from)) {
                // The centre of a cluster's first character finds it.
                EXPECT_EQ(atspi_text_get_offset_at_point(text, left + (right - left) / 2, top + (bottom - top) / 2, ATSPI_COORD_TYPE_WINDOW, nullptr), from)
                    << "at " << from;
            }
        }
    }
    EXPECT_TRUE(host.Alive()) << host.HowEnded();
}

INSTANTIATE_TEST_SUITE_P(Texts, TextAsHeard, testing::ValuesIn(TextCases()), [](const auto& row) { return std::string(row.param.name); });

// The window's edges on a line longer than the window: no pair is cut, no character read twice,
// and the offsets hold at both ends.
TEST(HugeMemo, TheWindowsEdgesCutNoCharacter)
{
    QString line = QStringLiteral("a");
    for (int i = 0; i < 400000; ++i)
        line += QStringLiteral("😀");
    Host host(g_host, g_work, {"--text", WriteText("huge", line + QStringLiteral("\nend"))});
    ASSERT_TRUE(host.Found()) << host.HowEnded();
    AtspiText* const text = host.Text();
    const int count = atspi_text_get_character_count(text, nullptr);
    const QString heard = QString::fromStdString(Take(atspi_text_get_text(text, 0, -1, nullptr)));
    ASSERT_GT(count, 1000);
    EXPECT_EQ(heard.toUcs4().size(), count);
    EXPECT_FALSE(heard.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(heard.startsWith(QStringLiteral("a😀")));
    const CharacterModel model(heard);
    for (const int offset : {0, 1, 2, count / 2, count - 2, count - 1, count, count + 1}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        EXPECT_EQ(Heard(atspi_text_get_text_at_offset(text, offset, ATSPI_TEXT_BOUNDARY_CHAR, nullptr)), model.Around(0, offset, QAccessible::CharBoundary));
        EXPECT_EQ(Heard(atspi_text_get_text_before_offset(text, offset, ATSPI_TEXT_BOUNDARY_CHAR, nullptr)), model.Around(-1, offset, QAccessible::CharBoundary));
        EXPECT_EQ(Heard(atspi_text_get_text_after_offset(text, offset, ATSPI_TEXT_BOUNDARY_CHAR, nullptr)), model.Around(1, offset, QAccessible::CharBoundary));
        // A word of a line this long is cut at the memo's reach, not where the model's ends; its
        // ends are whole characters all the same, and its text is theirs.
        for (AtspiTextRange* range : {atspi_text_get_text_at_offset(text, offset, ATSPI_TEXT_BOUNDARY_WORD_START, nullptr),
                                      atspi_text_get_text_before_offset(text, offset, ATSPI_TEXT_BOUNDARY_WORD_START, nullptr),
                                      atspi_text_get_text_after_offset(text, offset, ATSPI_TEXT_BOUNDARY_WORD_START, nullptr)}) {
            const CharacterModel::Piece word = Heard(range);
            if (word.start >= 0) {
                EXPECT_EQ(word.text, model.Text(word.start, word.end)) << word.start << ".." << word.end;
            }
        }
        if (offset >= 0 && offset < count) {
            EXPECT_EQ(static_cast<int>(atspi_text_get_character_at_offset(text, offset, nullptr)), model.CodePoint(offset));
        }
    }
    EXPECT_TRUE(atspi_text_set_caret_offset(text, count, nullptr));
    EXPECT_EQ(atspi_text_get_caret_offset(text, nullptr), count);
    EXPECT_EQ(atspi_text_get_character_count(text, nullptr), count);
    EXPECT_TRUE(host.Alive()) << host.HowEnded();
}

// The events a client hears from the memo: their kind and details.
struct HeardEvents {
    std::string path;  // the memo's
    std::vector<std::tuple<std::string, int, int>> events;
};
void OnEvent(AtspiEvent* event, void* data)
{
    auto* heard = static_cast<HeardEvents*>(data);
    if (event->source && heard->path == Host::Path(event->source))
        heard->events.emplace_back(event->type, event->detail1, event->detail2);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}
// Waits, with a deadline, until `count` events of a kind were heard.
bool Hear(HeardEvents& heard, const std::string& type, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        const auto n = static_cast<std::size_t>(std::count_if(heard.events.begin(), heard.events.end(),
                                                              [&](const auto& e) { return std::get<0>(e).starts_with(type); }));
        if (n >= count)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, TRUE);  // blocks until the bus has more for us
    }
}

// The caret's events and the window's move count characters, as the questions do.
TEST(Events, TheCaretAndTheWindowsMoveAreToldInCharacters)
{
    QString line = QStringLiteral("a");
    for (int i = 0; i < 400000; ++i)
        line += QStringLiteral("😀");
    Host host(g_host, g_work, {"--text", WriteText("events", line + QStringLiteral("\nend"))});
    ASSERT_TRUE(host.Found()) << host.HowEnded();
    HeardEvents heard{Host::Path(host.memo), {}};
    AtspiEventListener* listener = atspi_event_listener_new(OnEvent, &heard, nullptr);
    ASSERT_TRUE(atspi_event_listener_register(listener, "object:text-caret-moved", nullptr));
    ASSERT_TRUE(atspi_event_listener_register(listener, "object:text-changed", nullptr));
    AtspiText* const text = host.Text();
    const int count = atspi_text_get_character_count(text, nullptr);

    ASSERT_TRUE(atspi_text_set_caret_offset(text, 5, nullptr));
    ASSERT_TRUE(Hear(heard, "object:text-caret-moved", 1));
    EXPECT_EQ(std::get<1>(heard.events.back()), 5);  // not 9, its UTF-16 offset

    heard.events.clear();
    ASSERT_TRUE(host.Tell("end"));
    ASSERT_TRUE(Hear(heard, "object:text-changed:insert", 1));
    std::vector<std::tuple<std::string, int, int>> changes;
    for (const auto& event : heard.events)
        if (std::get<0>(event).starts_with("object:text-changed"))
            changes.push_back(event);
    ASSERT_EQ(changes.size(), 2U);
    EXPECT_EQ(changes[0], std::make_tuple(std::string("object:text-changed:delete"), 0, count));
    EXPECT_EQ(changes[1], std::make_tuple(std::string("object:text-changed:insert"), 0, atspi_text_get_character_count(text, nullptr)));
    EXPECT_EQ(atspi_text_get_caret_offset(text, nullptr), atspi_text_get_character_count(text, nullptr));
    atspi_event_listener_deregister(listener, "object:text-caret-moved", nullptr);
    atspi_event_listener_deregister(listener, "object:text-changed", nullptr);
    g_object_unref(listener);
    EXPECT_TRUE(host.Alive()) << host.HowEnded();
}

// The one place where characters and UTF-16 meet, against a walk of the text unit by unit: every
// character offset converts to the unit where its character starts and back, a unit inside a pair
// to the pair's start (or end), and a half pair at a cut edge is no character.
TEST(CharacterOffsets, ConvertEveryOffsetWithoutCuttingAPair)
{
    struct Row {
        const char* name;
        QString text;
        int characters;
    };
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const Row rows[] = {
        {"empty", QString(), 0},
        {"ascii", QStringLiteral("abc"), 3},
        {"pairs", QStringLiteral("😀b😀cd"), 5},
        {"only pairs", QStringLiteral("😀😀"), 2},
        {"cut at the start", QString(low) + QStringLiteral("ab"), 2},
        {"cut at the end", QStringLiteral("ab") + QString(high), 2},
        {"cut at both ends", QString(low) + QStringLiteral("😀") + QString(high), 1},
        {"a lone half inside", QStringLiteral("a") + QString(high) + QStringLiteral("b😀"), 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window::CharacterOffsets offsets;
        offsets.Index(row.text);
        ASSERT_EQ(offsets.Characters(), row.characters);
        // Where each character starts, walked: a pair is one character, a half at a cut edge none.
        std::vector<int> starts;
        const auto size = static_cast<int>(row.text.size());
        const int first = size > 0 && row.text[0].isLowSurrogate() ? 1 : 0;
        const int end = size > first && row.text[size - 1].isHighSurrogate() ? size - 1 : size;
        for (int u = first; u < end; ++u) {
            starts.push_back(u);
            if (row.text[u].isHighSurrogate() && u + 1 < end && row.text[u + 1].isLowSurrogate())
                ++u;
        }
        starts.push_back(end);
        ASSERT_EQ(static_cast<int>(starts.size()) - 1, row.characters);
        for (int c = 0; c <= row.characters; ++c) {
            EXPECT_EQ(offsets.ToUnits(c), starts[static_cast<std::size_t>(c)]) << "character " << c;
            EXPECT_EQ(offsets.ToCharacters(starts[static_cast<std::size_t>(c)]), c);
            EXPECT_EQ(offsets.ToCharacters(starts[static_cast<std::size_t>(c)], true), c);
        }
        for (int c = 0; c < row.characters; ++c) {
            const int start = starts[static_cast<std::size_t>(c)];
            if (starts[static_cast<std::size_t>(c) + 1] - start == 2) {
                EXPECT_EQ(offsets.ToCharacters(start + 1), c) << "inside character " << c;
                EXPECT_EQ(offsets.ToCharacters(start + 1, true), c + 1) << "inside character " << c;
            }
        }
        EXPECT_EQ(offsets.Passed(-1), -1);
        EXPECT_GT(offsets.Passed(row.characters + 1), offsets.Size());
        EXPECT_EQ(offsets.Answered(-1), -1);
    }
}

// A malformed question: an interface's member asked of an object with some arguments.
enum class Arguments { None, OneInt, OneNegativeInt, OneString };
// Each member with the arguments at-spi2-core's interface descriptions give it.
const char* const kInterfaces[][2] = {
    {"org.a11y.atspi.Text", "GetStringAtOffset:iu GetText:ii SetCaretOffset:i GetTextBeforeOffset:iu GetTextAtOffset:iu "
                            "GetTextAfterOffset:iu GetCharacterAtOffset:i GetAttributeValue:is GetAttributes:i GetDefaultAttributes: "
                            "GetCharacterExtents:iu GetOffsetAtPoint:iiu GetNSelections: GetSelection:i AddSelection:ii "
                            "RemoveSelection:i SetSelection:iii GetRangeExtents:iiu GetBoundedRanges:iiiiuuu GetAttributeRun:ib "
                            "GetDefaultAttributeSet: ScrollSubstringTo:iiu ScrollSubstringToPoint:iiuii"},
    {"org.a11y.atspi.Component", "Contains:iiu GetAccessibleAtPoint:iiu GetExtents:u GetPosition:u GetSize: GetLayer: "
                                 "GetMDIZOrder: GrabFocus: GetAlpha: SetExtents:iiiiu SetPosition:iiu SetSize:ii ScrollTo:u "
                                 "ScrollToPoint:uii"},
    {"org.a11y.atspi.Action", "GetDescription:i GetName:i GetLocalizedName:i GetKeyBinding:i GetActions: DoAction:i"},
    {"org.a11y.atspi.EditableText", "SetTextContents:s InsertText:isi CopyText:ii CutText:ii DeleteText:ii PasteText:i"},
    {"org.a11y.atspi.Accessible", "GetChildAtIndex:i GetChildren: GetIndexInParent: GetRelationSet: GetRole: GetRoleName: "
                                  "GetLocalizedRoleName: GetState: GetAttributes: GetApplication: GetInterfaces:"},
    {"org.freedesktop.DBus.Properties", "Get:ss GetAll:s Set:ssv"},
};

// Sends one question and waits for its answer; the error's name, or "" for an answer.
std::string Ask(const Host& host, const char* path, const char* interface, const char* member, Arguments arguments)
{
    DBusConnection* bus = atspi_get_a11y_bus();
    DBusMessage* call = dbus_message_new_method_call(host.BusName(), path, interface, member);
    const dbus_int32_t number = arguments == Arguments::OneNegativeInt ? -1 : 1000000;
    const char* word = "x";
    if (arguments == Arguments::OneInt || arguments == Arguments::OneNegativeInt)
        dbus_message_append_args(call, DBUS_TYPE_INT32, &number, DBUS_TYPE_INVALID);
    else if (arguments == Arguments::OneString)
        dbus_message_append_args(call, DBUS_TYPE_STRING, &word, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 5000, &error);
    dbus_message_unref(call);
    std::string name = dbus_error_is_set(&error) ? error.name : "";
    dbus_error_free(&error);
    if (reply)
        dbus_message_unref(reply);
    return name;
}

// Every member of every interface the program serves, asked of the memo, the button and the
// application's root with no argument, one int (large or negative) and one string: the program
// answers each and its memo stays as it was. Run against the program in a child process, so a
// crash fails its row and the rest go on against a new one.
TEST(MalformedMessages, NoneEndsTheProgramOrChangesTheMemo)
{
    const QString text = QStringLiteral("Memo1\n😀b\n");
    const std::string file = WriteText("malformed", text);
    auto host = std::make_unique<Host>(g_host, g_work, std::vector<std::string>{"--text", file});
    ASSERT_TRUE(host->Found()) << host->HowEnded();
    int rows = 0;
    for (const auto& [interface, members] : kInterfaces) {
        const QStringList names = QString::fromLatin1(members).split(u' ');
        for (const QString& entry : names) {
            const std::string member = entry.section(u':', 0, 0).toStdString();
            const QString signature = entry.section(u':', 1);
            for (const char* objectName : {"memo", "button", "root"}) {
                for (const Arguments arguments : {Arguments::None, Arguments::OneInt, Arguments::OneNegativeInt, Arguments::OneString}) {
                    const std::string row = std::string(interface) + "." + member + " on the " + objectName + " with " +
                                            (arguments == Arguments::None             ? "no argument"
                                             : arguments == Arguments::OneInt         ? "one int"
                                             : arguments == Arguments::OneNegativeInt ? "one negative int"
                                                                                      : "one string");
                    SCOPED_TRACE(row);
                    ++rows;
                    AtspiAccessible* const object = std::string(objectName) == "memo" ? host->memo : std::string(objectName) == "button" ? host->button : host->root;
                    const std::string path = Host::Path(object);
                    const std::string error = Ask(*host, path.c_str(), interface, member.c_str(), arguments);
                    const QString sent = arguments == Arguments::None ? "" : arguments == Arguments::OneString ? "s" : "i";
                    // Arguments that do not fit are refused before anything reads them.
                    if (sent != signature) {
                        EXPECT_TRUE(error == DBUS_ERROR_INVALID_ARGS || error == DBUS_ERROR_UNKNOWN_METHOD) << error;
                    }
                    const bool alive = host->Alive();
                    EXPECT_TRUE(alive) << host->HowEnded();
                    if (alive) {
                        // EditableText is not offered by the memo: nothing a client sends changes it.
                        EXPECT_EQ(Take(atspi_text_get_text(host->Text(), 0, -1, nullptr)), text.toStdString());
                    } else {
                        host = std::make_unique<Host>(g_host, g_work, std::vector<std::string>{"--text", file});
                        ASSERT_TRUE(host->Found()) << host->HowEnded();
                    }
                }
            }
        }
    }
    EXPECT_EQ(rows, 63 * 3 * 4);
}

// The properties' questions name an interface and a property: every interface's, a property
// none has and an interface none is, asked of every object.
TEST(MalformedMessages, NoPropertyQuestionEndsTheProgram)
{
    const QString text = QStringLiteral("Memo1\n");
    const std::string file = WriteText("properties", text);
    auto host = std::make_unique<Host>(g_host, g_work, std::vector<std::string>{"--text", file});
    ASSERT_TRUE(host->Found()) << host->HowEnded();
    for (const char* interface : {"org.a11y.atspi.Accessible", "org.a11y.atspi.Action", "org.a11y.atspi.Application",
                                  "org.a11y.atspi.Component", "org.a11y.atspi.EditableText", "org.a11y.atspi.Table",
                                  "org.a11y.atspi.Text", "org.a11y.atspi.Value", "org.a11y.atspi.Nothing", ""}) {
        for (const char* objectName : {"memo", "button", "root"}) {
            for (const char* property : {"", "Name", "ChildCount", "CharacterCount", "CurrentValue", "NActions", "x"}) {
                const bool all = *property == 0;
                const std::string row = std::string(all ? "GetAll" : "Get ") + property + " of " + interface + " on the " + objectName;
                SCOPED_TRACE(row);
                AtspiAccessible* const object = std::string(objectName) == "memo" ? host->memo : std::string(objectName) == "button" ? host->button : host->root;
                DBusMessage* call = dbus_message_new_method_call(host->BusName(), Host::Path(object), "org.freedesktop.DBus.Properties", all ? "GetAll" : "Get");
                if (all)
                    dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID);
                else
                    dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
                DBusMessage* reply = dbus_connection_send_with_reply_and_block(atspi_get_a11y_bus(), call, 5000, nullptr);
                dbus_message_unref(call);
                if (reply)
                    dbus_message_unref(reply);
                const bool alive = host->Alive();
                EXPECT_TRUE(alive) << host->HowEnded();
                if (!alive) {
                    host = std::make_unique<Host>(g_host, g_work, std::vector<std::string>{"--text", file});
                    ASSERT_TRUE(host->Found()) << host->HowEnded();
                }
            }
        }
    }
}

// A flood of range questions costs no more than their answers: the last of 1,000 sent without
// waiting is answered, and the window answers after it.
TEST(FullRangeMemo, AFloodOfRangeQuestionsIsAnswered)
{
    Host host(g_host, g_work, {"--full-range"});
    ASSERT_TRUE(host.Found()) << host.HowEnded();
    DBusConnection* bus = atspi_get_a11y_bus();
    std::vector<DBusPendingCall*> pending;
    for (int i = 0; i < 1000; ++i) {
        DBusMessage* call = dbus_message_new_method_call(host.BusName(), Host::Path(host.memo), "org.a11y.atspi.Text", "GetRangeExtents");
        const dbus_int32_t from = 0;
        const dbus_int32_t to = INT32_MAX;
        const dbus_uint32_t type = 0;
        dbus_message_append_args(call, DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to, DBUS_TYPE_UINT32, &type, DBUS_TYPE_INVALID);
        DBusPendingCall* reply = nullptr;
        ASSERT_TRUE(dbus_connection_send_with_reply(bus, call, &reply, 60000));
        dbus_message_unref(call);
        pending.push_back(reply);
    }
    int answered = 0;
    for (DBusPendingCall* reply : pending) {
        dbus_pending_call_block(reply);
        DBusMessage* message = dbus_pending_call_steal_reply(reply);
        if (message && dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
            std::string(dbus_message_get_signature(message)) == "iiii")
            ++answered;
        if (message)
            dbus_message_unref(message);
        dbus_pending_call_unref(reply);
    }
    EXPECT_EQ(answered, 1000);
    EXPECT_GT(atspi_text_get_character_count(host.Text(), nullptr), 0);
    EXPECT_TRUE(host.Alive()) << host.HowEnded();
}

}  // namespace

// Usage: screen_reader_client_tests HOST [GoogleTest options], on an accessibility bus.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HOST\n", argv[0]);
        return 2;
    }
    static char host[PATH_MAX];
    if (!::realpath(argv[1], host))
        return 2;
    g_host = host;
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || atspi_init() < 0) {
        std::fprintf(stderr, "no accessibility bus: run under tests/with-accessibility-bus.sh\n");
        return 2;
    }
    atspi_set_timeout(10000, 30000);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/screen-reader-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return 2;
    g_work = pattern;
    const int failed = RUN_ALL_TESTS();
    std::system(("rm -rf '" + g_work + "'").c_str());
    return failed;
}
