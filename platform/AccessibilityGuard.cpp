// The screen reader's questions checked, and those of the Text interface answered in characters.
#include "AccessibilityGuard.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <new>

namespace window {

namespace {

// Where Qt's bridge is: the connection it makes to the accessibility bus, and the path below
// which it answers for every accessible object.
const QString kBridgeConnection = QStringLiteral("a11y");
const QString kAccessiblePath = QStringLiteral("/org/a11y/atspi/accessible");
constexpr char kText[] = "org.a11y.atspi.Text";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr char kUnknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";

// Every question the bridge answers, with the arguments it takes: at-spi2-core's interface
// descriptions, and where libatspi sends more than they say (ScrollSubstringTo and
// ScrollSubstringToPoint are newer than them), libatspi's.
struct Member {
    // Compared whole and case-sensitively with the call's interface by Find, so a call that names
    // no interface matches no row.
    const char* interface;
    const char* name;
    // A D-Bus signature: "iiu" is two signed integers and then an unsigned one, "" no arguments at
    // all. Handle compares it as one string, so neither a missing nor a surplus argument gets past
    // it.
    const char* arguments;
};
// The list of what is let through: a call without a row here is refused before its object is even
// looked up. A new method of the Text interface needs a row here and a branch in AnswerText; with
// the row alone it ends in that method's last error reply.
constexpr Member kMembers[] = {
    {"org.a11y.atspi.Accessible", "GetChildAtIndex", "i"},
    {"org.a11y.atspi.Accessible", "GetChildren", ""},
    {"org.a11y.atspi.Accessible", "GetIndexInParent", ""},
    {"org.a11y.atspi.Accessible", "GetRelationSet", ""},
    {"org.a11y.atspi.Accessible", "GetRole", ""},
    {"org.a11y.atspi.Accessible", "GetRoleName", ""},
    {"org.a11y.atspi.Accessible", "GetLocalizedRoleName", ""},
    {"org.a11y.atspi.Accessible", "GetState", ""},
    {"org.a11y.atspi.Accessible", "GetAttributes", ""},
    {"org.a11y.atspi.Accessible", "GetApplication", ""},
    {"org.a11y.atspi.Accessible", "GetInterfaces", ""},
    {"org.a11y.atspi.Action", "GetDescription", "i"},
    {"org.a11y.atspi.Action", "GetName", "i"},
    {"org.a11y.atspi.Action", "GetLocalizedName", "i"},
    {"org.a11y.atspi.Action", "GetKeyBinding", "i"},
    {"org.a11y.atspi.Action", "GetActions", ""},
    {"org.a11y.atspi.Action", "DoAction", "i"},
    {"org.a11y.atspi.Application", "GetLocale", "u"},
    {"org.a11y.atspi.Application", "GetApplicationBusAddress", ""},
    {"org.a11y.atspi.Component", "Contains", "iiu"},
    {"org.a11y.atspi.Component", "GetAccessibleAtPoint", "iiu"},
    {"org.a11y.atspi.Component", "GetExtents", "u"},
    {"org.a11y.atspi.Component", "GetPosition", "u"},
    {"org.a11y.atspi.Component", "GetSize", ""},
    {"org.a11y.atspi.Component", "GetLayer", ""},
    {"org.a11y.atspi.Component", "GetMDIZOrder", ""},
    {"org.a11y.atspi.Component", "GrabFocus", ""},
    {"org.a11y.atspi.Component", "GetAlpha", ""},
    {"org.a11y.atspi.Component", "SetExtents", "iiiiu"},
    {"org.a11y.atspi.Component", "SetPosition", "iiu"},
    {"org.a11y.atspi.Component", "SetSize", "ii"},
    {"org.a11y.atspi.Component", "ScrollTo", "u"},
    {"org.a11y.atspi.Component", "ScrollToPoint", "uii"},
    {"org.a11y.atspi.EditableText", "SetTextContents", "s"},
    {"org.a11y.atspi.EditableText", "InsertText", "isi"},
    {"org.a11y.atspi.EditableText", "CopyText", "ii"},
    {"org.a11y.atspi.EditableText", "CutText", "ii"},
    {"org.a11y.atspi.EditableText", "DeleteText", "ii"},
    {"org.a11y.atspi.EditableText", "PasteText", "i"},
    {"org.a11y.atspi.Table", "GetAccessibleAt", "ii"},
    {"org.a11y.atspi.Table", "GetIndexAt", "ii"},
    {"org.a11y.atspi.Table", "GetRowAtIndex", "i"},
    {"org.a11y.atspi.Table", "GetColumnAtIndex", "i"},
    {"org.a11y.atspi.Table", "GetRowDescription", "i"},
    {"org.a11y.atspi.Table", "GetColumnDescription", "i"},
    {"org.a11y.atspi.Table", "GetRowExtentAt", "ii"},
    {"org.a11y.atspi.Table", "GetColumnExtentAt", "ii"},
    {"org.a11y.atspi.Table", "GetRowHeader", "i"},
    {"org.a11y.atspi.Table", "GetColumnHeader", "i"},
    {"org.a11y.atspi.Table", "GetSelectedRows", ""},
    {"org.a11y.atspi.Table", "GetSelectedColumns", ""},
    {"org.a11y.atspi.Table", "IsRowSelected", "i"},
    {"org.a11y.atspi.Table", "IsColumnSelected", "i"},
    {"org.a11y.atspi.Table", "IsSelected", "ii"},
    {"org.a11y.atspi.Table", "AddRowSelection", "i"},
    {"org.a11y.atspi.Table", "AddColumnSelection", "i"},
    {"org.a11y.atspi.Table", "RemoveRowSelection", "i"},
    {"org.a11y.atspi.Table", "RemoveColumnSelection", "i"},
    {"org.a11y.atspi.Table", "GetRowColumnExtentsAtIndex", "i"},
    {kText, "GetStringAtOffset", "iu"},
    {kText, "GetText", "ii"},
    {kText, "SetCaretOffset", "i"},
    {kText, "GetTextBeforeOffset", "iu"},
    {kText, "GetTextAtOffset", "iu"},
    {kText, "GetTextAfterOffset", "iu"},
    {kText, "GetCharacterAtOffset", "i"},
    {kText, "GetAttributeValue", "is"},
    {kText, "GetAttributes", "i"},
    {kText, "GetDefaultAttributes", ""},
    {kText, "GetCharacterExtents", "iu"},
    {kText, "GetOffsetAtPoint", "iiu"},
    {kText, "GetNSelections", ""},
    {kText, "GetSelection", "i"},
    {kText, "AddSelection", "ii"},
    {kText, "RemoveSelection", "i"},
    {kText, "SetSelection", "iii"},
    {kText, "GetRangeExtents", "iiu"},
    {kText, "GetBoundedRanges", "iiiiuuu"},
    {kText, "GetAttributeRun", "ib"},
    {kText, "GetDefaultAttributeSet", ""},
    {kText, "ScrollSubstringTo", "iiu"},
    {kText, "ScrollSubstringToPoint", "iiuii"},
    {kProperties, "Get", "ss"},
    {kProperties, "GetAll", "s"},
    {kProperties, "Set", "ssv"},
    {"org.freedesktop.DBus.Introspectable", "Introspect", ""},
    {"org.freedesktop.DBus.Peer", "Ping", ""},
    {"org.freedesktop.DBus.Peer", "GetMachineId", ""},
};

// One piece of GetBoundedRanges' reply, a(iisv).
struct BoundedRange {
    // The fields in the order of the D-Bus structure (iisv). GetBoundedRanges answers with an
    // empty list, yet the type is still needed: an empty D-Bus array carries the signature of its
    // elements.
    int start = 0;
    int end = 0;
    QString text;
    QDBusVariant value;
};
// The order of writing is the signature on the wire, so it has to stay start, end, text, value.
// Qt's type registration in Install needs this operator and the reading one below.
QDBusArgument& operator<<(QDBusArgument& argument, const BoundedRange& range)
{
    argument.beginStructure();
    argument << range.start << range.end << range.text << range.value;
    argument.endStructure();
    return argument;
}
// Reads in exactly the order in which the operator above writes; change one only together with the
// other.
const QDBusArgument& operator>>(const QDBusArgument& argument, BoundedRange& range)
{
    argument.beginStructure();
    argument >> range.start >> range.end >> range.text >> range.value;
    argument.endStructure();
    return argument;
}
using Attributes = QMap<QString, QString>;  // a{ss}

// AT-SPI's coordinate types.
constexpr uint kScreen = 0;
// Only these two types shift a place in Origin; screen coordinates, and any number not known here,
// are taken as they are.
constexpr uint kWindow = 1;
constexpr uint kParent = 2;

// The guard in front of the bridge, while there is one: it goes with the bridge.
QPointer<AccessibilityGuard> g_guard;

// Hears from Qt when assistive technology becomes active, and then has the guard installed. Going
// inactive is ignored. Being told again does no harm, since Install stops when it finds its own
// guard on the path.
class Activation : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        // The bridge puts itself on the bus after it has told the observers.
        if (active)
            QTimer::singleShot(0, QCoreApplication::instance(), [] { AccessibilityGuard::Install(); });
    }
};

// The row for an interface and method, or null if there is none. The pointer leads into the
// constant table, so it stays valid for the whole run.
const Member* Find(const QString& interface, const QString& name)
{
    for (const Member& member : kMembers) {
        if (interface == QLatin1String(member.interface) && name == QLatin1String(member.name))
            return &member;
    }
    return nullptr;
}

// Whether the bridge serves an interface for an object (the root is the application's).
bool Offers(QAccessibleInterface* object, bool root, const QString& interface)
{
    // D-Bus's own interfaces belong to no accessible object, so this stands before the test of the
    // object: Ping passes even where the path names nothing.
    if (interface.startsWith(QLatin1String("org.freedesktop.DBus.")))
        return true;
    // All that follows either promises that there is an object or asks it for a part, so a null or
    // dead one has to be turned away first.
    if (!object || !object->isValid())
        return false;
    if (interface == QLatin1String("org.a11y.atspi.Accessible") || interface == QLatin1String("org.a11y.atspi.Component"))
        return true;
    // Only the path ending in "root" stands for the application; a numbered object is refused here
    // even if it exists.
    if (interface == QLatin1String("org.a11y.atspi.Application"))
        return root;
    if (interface == QLatin1String("org.a11y.atspi.Action"))
        return object->actionInterface() != nullptr;
    if (interface == QLatin1String("org.a11y.atspi.EditableText"))
        return object->editableTextInterface() != nullptr;
    if (interface == QLatin1String("org.a11y.atspi.Table"))
        return object->tableInterface() != nullptr;
    // The table has no methods of this interface, so it is only ever asked about through
    // Properties, as the first argument of Get, GetAll or Set.
    if (interface == QLatin1String("org.a11y.atspi.Value"))
        return object->valueInterface() != nullptr;
    // AnswerText and AnswerTextProperty use the text interface without testing it again; they rely
    // on this answer.
    if (interface == QLatin1String(kText))
        return object->textInterface() != nullptr;
    return false;
}

// Where the origin of a coordinate type is on the screen.
QPoint Origin(QAccessibleInterface* object, uint type)
{
    // The result is taken off rectangles that go out and added to points that come in. With the
    // window's origin at (100, 50), a character at (130, 70) on the screen is answered as (30,
    // 20), and a question about (30, 20) looks at (130, 70).
    if (type == kWindow) {
        const auto* widget = qobject_cast<const QWidget*>(object->object());
        // An object that is no widget gives (0, 0), which leaves its coordinates as screen
        // coordinates.
        return widget ? widget->window()->mapToGlobal(QPoint(0, 0)) : QPoint();
    }
    if (type == kParent) {
        // Qt gives an accessible object's rectangle in screen coordinates, so the parent's corner
        // needs no further mapping.
        QAccessibleInterface* const parent = object->parent();
        return parent ? parent->rect().topLeft() : QPoint();
    }
    return {};
}

// AT-SPI's boundary types (of GetText*Offset) and granularities (of GetStringAtOffset) as Qt's.
bool Boundary(uint type, QAccessible::TextBoundaryType& boundary)
{
    // AT-SPI tells the start of a word, sentence or line from its end, Qt has one boundary for
    // each: 3 and 4 both ask for the sentence. On an unknown type the result is false and the
    // caller's boundary stays as it was.
    switch (type) {
    case 0: boundary = QAccessible::CharBoundary; return true;
    case 1:
    case 2: boundary = QAccessible::WordBoundary; return true;
    case 3:
    case 4: boundary = QAccessible::SentenceBoundary; return true;
    case 5:
    case 6: boundary = QAccessible::LineBoundary; return true;
    default: return false;
    }
}
// The same numbers mean other things here than in Boundary: 2 is a sentence here and a word there.
// The caller therefore has to choose between the two by the method's name.
bool Granularity(uint type, QAccessible::TextBoundaryType& boundary)
{
    switch (type) {
    case 0: boundary = QAccessible::CharBoundary; return true;
    case 1: boundary = QAccessible::WordBoundary; return true;
    case 2: boundary = QAccessible::SentenceBoundary; return true;
    case 3: boundary = QAccessible::LineBoundary; return true;
    case 4: boundary = QAccessible::ParagraphBoundary; return true;
    default: return false;
    }
}

// Qt's attribute text "name:value;name:value" as AT-SPI's set.
Attributes ParseAttributes(const QString& text)
{
    Attributes attributes;
    for (const QString& pair : text.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = pair.indexOf(u':');
        // Cut at the first colon only, so a value may hold colons itself: "a:b:c" gives the name
        // "a" and the value "b:c". A piece without a colon, or with nothing before it, is dropped;
        // of two pieces with the same name the later one stays.
        if (colon > 0)
            attributes.insert(pair.left(colon).trimmed(), pair.mid(colon + 1).trimmed());
    }
    return attributes;
}

// Four separate integers, not a structure. A null rectangle comes out as 0, 0, 0, 0, which is how
// the extents questions say that nothing is shown.
QDBusMessage RectReply(const QDBusMessage& message, const QRect& rect)
{
    QDBusMessage reply = message.createReply();
    reply << rect.x() << rect.y() << rect.width() << rect.height();
    return reply;
}

}  // namespace

// The bridge is also the guard's parent object, so Qt deletes the guard when the bridge is
// destroyed.
AccessibilityGuard::AccessibilityGuard(QDBusVirtualObject* bridge) : QDBusVirtualObject(bridge), bridge_(bridge) {}

// Puts the guard in the bridge's place on the accessibility bus and keeps the bridge behind it for
// whatever the guard passes on. It may be called at any time and repeatedly: without a connection,
// without a bridge or with the guard already there, it changes nothing.
void AccessibilityGuard::Install() noexcept
{
    try {
        // This looks up a connection by its name and opens none; if the bridge has not made it
        // yet, the object is simply not connected.
        QDBusConnection bus(kBridgeConnection);
        if (!bus.isConnected())
            return;
        auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(kAccessiblePath));
        // On a second call the object found on the path is the guard itself. Without this test a
        // new guard would be wrapped around the old one and become its child.
        if (!bridge || dynamic_cast<AccessibilityGuard*>(bridge))
            return;
        // Done before the guard can get its first question: QtDBus can't write a type it has not
        // been told of, and the list needs its own registration besides its element's.
        qDBusRegisterMetaType<BoundedRange>();
        qDBusRegisterMetaType<QList<BoundedRange>>();
        qDBusRegisterMetaType<Attributes>();
        auto* guard = new AccessibilityGuard(bridge);  // goes with the bridge
        // A path holds one object, so the bridge has to leave it before the guard can be
        // registered there.
        bus.unregisterObject(kAccessiblePath);
        // With SubPath the guard is also called for everything below the path, such as "/root" and
        // the numbered objects; without it those questions would not reach the guard.
        if (!bus.registerVirtualObject(kAccessiblePath, guard, QDBusConnection::SubPath)) {
            // Put the bridge back as it was: answering as before beats not answering.
            delete guard;
            bus.registerVirtualObject(kAccessiblePath, bridge, QDBusConnection::SubPath);
            return;
        }
        // Set before the handler is installed, as Notify sends text events through this pointer
        // and falls back to the bridge while it is null.
        g_guard = guard;
        QAccessible::installUpdateHandler(&AccessibilityGuard::Notify);
    } catch (...) {
        // No memory for the guard: the bridge answers as Qt made it.
    }
}

void AccessibilityGuard::InstallWhenActive()
{
    // Only heard of: asking whether assistive technology is active would make Qt's bridge, and
    // with it a connection to the session bus, before the window's first frame. Qt makes the
    // bridge when the window first shows, and it tells the observers once it is active.
    static Activation activation;
    // A static's initializer runs once, so later calls add no second observer. The observer is
    // static too, because Qt keeps only a pointer to it and does not own it.
    static const bool installed = [] {
        QAccessible::installActivationObserver(&activation);
        return true;
    }();
    Q_UNUSED(installed);
}

// Qt calls this for every accessibility event once Install has set it. Text events go out through
// SendTextEvent; whatever that leaves alone, and everything once the guard is gone, goes on to the
// bridge.
void AccessibilityGuard::Notify(QAccessibleEvent* event)
{
    try {
        if (g_guard && g_guard->SendTextEvent(event))
            return;
    } catch (...) {
        // No memory to tell it in characters: the bridge tells it as it can.
    }
    // Qt hands an event to its bridge only when no handler is installed. (Handed twice, a table's
    // model change would reach its table twice; the program shows no table.)
    QAccessible::installUpdateHandler(nullptr);
    // With the handler still in place this call would come straight back to Notify and never end.
    QAccessible::updateAccessibility(event);
    // Without this, only the first event passed on would be followed by silence here: all later
    // text events would go to the bridge in Qt's units.
    QAccessible::installUpdateHandler(&AccessibilityGuard::Notify);
}

// Sends caret moves and text changes with their offsets in characters, where Qt counts UTF-16
// units. True means that the event is dealt with and the bridge must not tell it again; false
// leaves it to the bridge.
bool AccessibilityGuard::SendTextEvent(QAccessibleEvent* event)
{
    const QAccessible::Event type = event->type();
    if (type != QAccessible::TextCaretMoved && type != QAccessible::TextInserted && type != QAccessible::TextRemoved &&
        type != QAccessible::TextUpdated)
        return false;
    QAccessibleInterface* const object = event->accessibleInterface();
    // The application object goes by the path "/root" and not by a number, while the path built
    // below is a numbered one.
    if (!object || !object->isValid() || !object->textInterface() || object->role() == QAccessible::Application)
        return false;
    QDBusConnection bus(kBridgeConnection);
    if (!bus.isConnected())
        return false;
    // A reference to the one table all questions share: the next call of Offsets may fill it with
    // another object's text, so it must not be kept.
    const CharacterOffsets& offsets = Offsets(object);
    // As the bridge sends them: AT-SPI's event arguments, the application's root last.
    const QString path = kAccessiblePath + u'/' + QString::number(QAccessible::uniqueId(object));
    // Sends one signal from the object's path. The arguments go out as a string, two integers, a
    // variant and the structure of bus name and root path; listeners rely on that order.
    const auto send = [&](const QString& member, const QString& kind, int detail1, int detail2, const QVariant& data) {
        QDBusArgument root;
        root.beginStructure();
        root << bus.baseService() << QDBusObjectPath(kAccessiblePath + QStringLiteral("/root"));
        root.endStructure();
        QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.a11y.atspi.Event.Object"), member);
        // The inner wrapping makes the data travel as a D-Bus variant. A bare QVariant would be
        // written as the type it holds, and the signal's signature would change with the data.
        signal << kind << detail1 << detail2 << QVariant::fromValue(QDBusVariant(data)) << QVariant::fromValue(root);
        bus.send(signal);
    };
    if (type == QAccessible::TextCaretMoved) {
        // In a text of "a", a character stored as a surrogate pair, and "b", the caret before "b"
        // is at unit 3 but at character 2.
        const int caret = offsets.ToCharacters(object->textInterface()->cursorPosition());
        send(QStringLiteral("TextCaretMoved"), QString(), caret, 0, caret);
        return true;
    }
    int position = 0;
    // Whichever of the two the event doesn't carry stays empty, and an empty one sends no signal
    // below.
    QString removed;
    QString inserted;
    if (type == QAccessible::TextInserted) {
        const auto* change = static_cast<QAccessibleTextInsertEvent*>(event);
        position = change->changePosition();
        inserted = change->textInserted();
    } else if (type == QAccessible::TextRemoved) {
        const auto* change = static_cast<QAccessibleTextRemoveEvent*>(event);
        position = change->changePosition();
        removed = change->textRemoved();
    } else {
        // A replacement: both texts stand at the same position, and it is told as a removal
        // followed by an insertion.
        const auto* change = static_cast<QAccessibleTextUpdateEvent*>(event);
        position = change->changePosition();
        removed = change->textRemoved();
        inserted = change->textInserted();
    }
    // The text before the change's place is the same before and after it: the place converts in
    // the text as it is now; a change's length is the characters of its text.
    const int at = offsets.ToCharacters(position);
    // The removal goes first, so that a listener following along takes the old text out before it
    // puts the new one in at the same place. The length counts code points: "a" and a surrogate
    // pair are three units but are told as 2.
    if (!removed.isEmpty())
        send(QStringLiteral("TextChanged"), QStringLiteral("delete"), at, static_cast<int>(removed.toUcs4().size()), removed);
    if (!inserted.isEmpty())
        send(QStringLiteral("TextChanged"), QStringLiteral("insert"), at, static_cast<int>(inserted.toUcs4().size()), inserted);
    // True even when both texts were empty: there is nothing to tell, and the bridge is not asked
    // to tell it either.
    return true;
}

// The guard describes nothing of its own; the description is the bridge's, and empty once the
// bridge is gone.
QString AccessibilityGuard::introspect(const QString& path) const
{
    return bridge_ ? bridge_->introspect(path) : QString();
}

bool AccessibilityGuard::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // Called from Qt's dispatch of the bus's messages, which no failure may reach.
    try {
        return Handle(message, connection);
    } catch (...) {
        // False tells Qt that the message was not handled, and Qt then answers the caller with an
        // error of its own.
        return false;
    }
}

// Checks a call in steps, each relying on the one before: the method is known, its arguments fit,
// the object exists and has the interface. Only then is it answered here, if it is about text, or
// handed to the bridge.
bool AccessibilityGuard::Handle(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return bridge_ && bridge_->handleMessage(message, connection);
    // Returns true because an error reply is an answer too: with false, Qt would send a second one
    // for the same call.
    const auto refuse = [&](const char* error, const QString& why) {
        connection.send(message.createErrorReply(QLatin1String(error), why));
        return true;
    };
    const QString interface = message.interface();
    const QString name = message.member();
    const Member* const member = Find(interface, name);
    if (!member)
        return refuse(kUnknownMethod, QStringLiteral("No method %1 in interface %2").arg(name, interface));
    // This is what lets the code below take arguments by index without counting them: GetText has
    // passed as "ii", so its arguments 0 and 1 exist and are integers. It also ensures a first
    // argument for each of the Properties methods.
    if (message.signature() != QLatin1String(member->arguments))
        return refuse(kInvalidArgs, QStringLiteral("%1.%2 takes (%3), not (%4)")
                                        .arg(interface, name, QLatin1String(member->arguments), message.signature()));

    // The object: the application's root, or a number Qt gave an accessible object.
    const QString id = message.path().mid(kAccessiblePath.size() + 1);
    // A path ending in "/accessible/12" gives the number 12. The conversion takes the whole rest
    // or fails, so "root", an empty rest and "12/x" are not numbers.
    bool numbered = false;
    const QAccessible::Id accessible = id.toUInt(&numbered);
    const bool root = id == QLatin1String("root");
    // A number Qt doesn't know gives null, as does a rest that is neither a number nor "root";
    // Offers then refuses every AT-SPI interface.
    QAccessibleInterface* const object = numbered ? QAccessible::accessibleInterface(accessible)
                                       : root     ? QAccessible::queryAccessibleInterface(QCoreApplication::instance())
                                                  : nullptr;
    const bool properties = interface == QLatin1String(kProperties);
    // The bridge asks an object for an interface's part without looking whether it has one, and
    // answers no GetAll without ending the program.
    const QString asked = properties ? message.arguments().constFirst().toString() : interface;
    if (!Offers(object, root, asked))
        return refuse(kUnknownMethod, QStringLiteral("%1 has no interface %2").arg(message.path(), asked));
    // GetAll is answered for the Text interface only, by AnswerTextProperty below. It has to be
    // refused here, before the call could be handed on.
    if (properties && name == QLatin1String("GetAll") && asked != QLatin1String(kText))
        return refuse("org.freedesktop.DBus.Error.NotSupported", QStringLiteral("Ask for each property with Get"));
    const bool text = interface == QLatin1String(kText);
    const bool textProperty = properties && asked == QLatin1String(kText);
    // Text questions come in two ways, as methods and as properties, and both are answered here,
    // so that offsets in characters and in units never mix.
    if (text || textProperty) {
        try {
            connection.send(text ? AnswerText(message, object) : AnswerTextProperty(message, object));
        } catch (const std::bad_alloc&) {
            // Caught here rather than in handleMessage, so that the caller learns the reason
            // instead of getting Qt's general error.
            return refuse("org.freedesktop.DBus.Error.NoMemory", QStringLiteral("No memory for the answer"));
        }
        return true;
    }
    return bridge_ && bridge_->handleMessage(message, connection);
}

// The table that converts between characters and units for the object's present text. One table
// serves all objects, and it is kept between questions only for an object that can stamp its text.
const CharacterOffsets& AccessibilityGuard::Offsets(QAccessibleInterface* object)
{
    QAccessibleTextInterface* const text = object->textInterface();
    const QAccessible::Id id = QAccessible::uniqueId(object);
    const auto* shown = dynamic_cast<const ShownText*>(object);
    if (shown) {
        const ShownText::Stamp stamp = shown->TextStamp();
        // Kept only if it was made from a stamped text, of this same object, with the same stamp
        // and the same number of units. If any of these differs, the whole text is read and
        // indexed again.
        if (stamped_ && indexed_ == id && stamp == stamp_ && offsets_.Size() == text->characterCount())
            return offsets_;
        // Taken back before indexing and set again as the last step: if memory runs out in
        // between, the next question finds no valid stamp and indexes anew instead of using a
        // half-made table.
        stamped_ = false;
        offsets_.Index(text->text(0, text->characterCount()));
        stamp_ = stamp;
        indexed_ = id;
        stamped_ = true;
        return offsets_;
    }
    // A small text of Qt's own, which tells nothing of its changes: indexed at every question.
    stamped_ = false;
    offsets_.Index(text->text(0, text->characterCount()));
    return offsets_;
}

// The union of the characters' rectangles from fromUnit up to, but not including, toUnit, in
// screen coordinates.
QRect AccessibilityGuard::RangeExtents(QAccessibleInterface* object, int fromUnit, int toUnit) const
{
    QAccessibleTextInterface* const text = object->textInterface();
    // Only the units on screen have a place: those the question need look at.
    if (const auto* shown = dynamic_cast<const ShownText*>(object)) {
        const auto [first, last] = shown->ShownUnits();
        fromUnit = std::max(fromUnit, first);
        // The last shown unit is included in what ShownUnits gives, while toUnit is not, hence the
        // 1. Asked for 0 to 1000 with 200 to 299 shown, the loop runs over 200 to 299 only; a
        // range wholly off screen runs over nothing and gives a null rectangle.
        toUnit = std::min(toUnit, last + 1);
    }
    QRect rect;
    for (int i = fromUnit; i < toUnit; ++i)
        rect |= text->characterRect(i);
    return rect;
}

// Answers one method of the Text interface. Offsets come in as characters, go to Qt as units and
// are turned back for the reply. Handle has already checked the signature and that there is a text
// interface.
QDBusMessage AccessibilityGuard::AnswerText(const QDBusMessage& message, QAccessibleInterface* object)
{
    QAccessibleTextInterface* const text = object->textInterface();
    const CharacterOffsets& offsets = Offsets(object);
    const QVariantList in = message.arguments();
    const QString name = message.member();
    const auto Int = [&](int i) { return in[i].toInt(); };
    const auto UInt = [&](int i) { return in[i].toUInt(); };
    const auto Is = [&](const char* member) { return name == QLatin1String(member); };
    const int characters = offsets.Characters();
    QDBusMessage reply = message.createReply();

    if (Is("GetText")) {
        const int from = std::clamp(Int(0), 0, characters);
        // A negative end, or one past the text, means the end of the text. With 5 characters, (1,
        // -1) gives 1 to 5, and (4, 2) gives an empty string and no error.
        const int to = Int(1) < 0 || Int(1) > characters ? characters : Int(1);
        reply << (to > from ? text->text(offsets.ToUnits(from), offsets.ToUnits(to)) : QString());
    } else if (Is("GetTextBeforeOffset") || Is("GetTextAtOffset") || Is("GetTextAfterOffset") || Is("GetStringAtOffset")) {
        QAccessible::TextBoundaryType boundary{};
        if (!(Is("GetStringAtOffset") ? Granularity(UInt(1), boundary) : Boundary(UInt(1), boundary)))
            return message.createErrorReply(QLatin1String(kInvalidArgs), QStringLiteral("No boundary type %1").arg(UInt(1)));
        const int offset = offsets.Passed(Int(0));
        // They stay -1 if Qt finds no piece, and the test for a cut piece below looks only at a
        // start that was found.
        int start = -1;
        int end = -1;
        const QString piece = Is("GetTextBeforeOffset") ? text->textBeforeOffset(offset, boundary, &start, &end)
                            : Is("GetTextAfterOffset")  ? text->textAfterOffset(offset, boundary, &start, &end)
                                                        : text->textAtOffset(offset, boundary, &start, &end);
        const int from = offsets.Answered(start);
        const int to = offsets.Answered(end, true);
        // A piece that reaches into half a pair at the text's edge is told without that half.
        const bool cut = start >= 0 && (offsets.ToUnits(from) != start || offsets.ToUnits(to) != end);
        // For a cut piece the text is read again between the converted offsets, so that the string
        // and the two offsets in the reply describe the same stretch.
        reply << (cut ? text->text(offsets.ToUnits(from), offsets.ToUnits(to)) : piece) << from << to;
    } else if (Is("GetCharacterAtOffset")) {
        // An offset outside the text is answered with 0 and not with an error.
        int code = 0;
        if (Int(0) >= 0 && Int(0) < characters) {
            const int unit = offsets.ToUnits(Int(0));
            // Two units are read because the character may be a surrogate pair, and fewer at the
            // end of the text. D83D DE00 becomes the single code 1F600 in hexadecimal; for "ab"
            // the second unit is ignored and the code is that of "a".
            const QString character = text->text(unit, std::min(unit + 2, offsets.Size()));
            if (!character.isEmpty())
                code = static_cast<int>(character.size() == 2 && character[0].isHighSurrogate() && character[1].isLowSurrogate()
                                            ? QChar::surrogateToUcs4(character[0], character[1])
                                            : character[0].unicode());
        }
        reply << code;
    } else if (Is("GetAttributeValue") || Is("GetAttributes") || Is("GetAttributeRun")) {
        int start = -1;
        int end = -1;
        const Attributes attributes = ParseAttributes(text->attributes(offsets.Passed(Int(0)), &start, &end));
        // A name the text doesn't have gives an empty string. The other two methods share one
        // reply: the whole set, then the bounds of the run it holds for.
        if (Is("GetAttributeValue"))
            reply << attributes.value(in[1].toString());
        else
            reply << QVariant::fromValue(attributes) << offsets.Answered(start) << offsets.Answered(end, true);
    } else if (Is("GetDefaultAttributes") || Is("GetDefaultAttributeSet")) {
        reply << QVariant::fromValue(Attributes());
    } else if (Is("GetCharacterExtents")) {
        // A character of two units shows where both do.
        QRect rect;
        if (Int(0) >= 0 && Int(0) < characters)
            rect = RangeExtents(object, offsets.ToUnits(Int(0)), offsets.ToUnits(Int(0) + 1));
        // A null rectangle is left alone: moved by the origin, it would answer a place for a
        // character that is not shown.
        if (!rect.isNull())
            rect.translate(-Origin(object, UInt(1)));
        return RectReply(message, rect);
    } else if (Is("GetRangeExtents")) {
        // The ends are read as for GetText, so the same pair of offsets means the same stretch in
        // both questions.
        const int from = std::clamp(Int(0), 0, characters);
        const int to = Int(1) < 0 || Int(1) > characters ? characters : Int(1);
        QRect rect = to > from ? RangeExtents(object, offsets.ToUnits(from), offsets.ToUnits(to)) : QRect();
        if (!rect.isNull())
            rect.translate(-Origin(object, UInt(2)));
        return RectReply(message, rect);
    } else if (Is("GetOffsetAtPoint")) {
        const QPoint point = QPoint(Int(0), Int(1)) + Origin(object, UInt(2));
        const int unit = text->offsetAtPoint(point);
        // No character at the point is answered as -1, and that is kept apart because it is not an
        // offset to convert.
        reply << (unit < 0 || unit > offsets.Size() ? -1 : offsets.ToCharacters(unit));
    } else if (Is("GetNSelections")) {
        reply << text->selectionCount();
    } else if (Is("GetSelection")) {
        int start = 0;
        int end = 0;
        // For a selection that doesn't exist both ends stay 0, which reads as an empty selection
        // at the start.
        if (Int(0) >= 0 && Int(0) < text->selectionCount())
            text->selection(Int(0), &start, &end);
        reply << offsets.Answered(start) << offsets.Answered(end, true);
    } else if (Is("AddSelection") || Is("SetSelection")) {
        // SetSelection carries the selection's number before the two offsets, AddSelection only
        // the offsets; this is the index of the first offset, 1 or 0.
        const int first = Is("SetSelection") ? 1 : 0;
        const int selection = Is("SetSelection") ? Int(0) : 0;
        // The number may equal the count: with no selection yet, SetSelection of number 0 is
        // accepted and passed on. For AddSelection the number is 0, so this always holds.
        const bool known = selection >= 0 && selection <= text->selectionCount();
        if (known) {
            const int from = offsets.ToUnits(Int(first));
            // A negative end selects up to the end of the text.
            const int to = offsets.ToUnits(Int(first + 1) < 0 ? characters : Int(first + 1));
            if (Is("SetSelection"))
                text->setSelection(selection, from, to);
            else
                text->addSelection(from, to);
        }
        reply << known;
    } else if (Is("RemoveSelection")) {
        // Unlike for SetSelection, the number must be below the count, since only a selection that
        // exists can be removed.
        const bool known = Int(0) >= 0 && Int(0) < text->selectionCount();
        if (known)
            text->removeSelection(Int(0));
        reply << known;
    } else if (Is("SetCaretOffset")) {
        // The caret may also stand behind the last character, so the number of characters itself
        // is allowed, unlike for GetCharacterAtOffset.
        const bool inside = Int(0) >= 0 && Int(0) <= characters;
        if (inside)
            text->setCursorPosition(offsets.ToUnits(Int(0)));
        reply << inside;
    } else if (Is("GetBoundedRanges")) {
        reply << QVariant::fromValue(QList<BoundedRange>());
    } else if (Is("ScrollSubstringTo") || Is("ScrollSubstringToPoint")) {
        const int from = std::clamp(Int(0), 0, characters);
        // Held between the start and the end of the text, so the range never runs backwards. A
        // negative end gives an empty range at the start here, not the rest of the text as in
        // GetText.
        const int to = std::clamp(Int(1), from, characters);
        text->scrollToSubstring(offsets.ToUnits(from), offsets.ToUnits(to));
        reply << true;
    } else {
        return message.createErrorReply(QLatin1String(kUnknownMethod), name);
    }
    return reply;
}

// Answers Get, GetAll and Set for the Text interface's two properties, both counted in characters.
QDBusMessage AccessibilityGuard::AnswerTextProperty(const QDBusMessage& message, QAccessibleInterface* object)
{
    QAccessibleTextInterface* const text = object->textInterface();
    const CharacterOffsets& offsets = Offsets(object);
    const QVariantList in = message.arguments();
    const int characterCount = offsets.Characters();
    const int caret = offsets.ToCharacters(text->cursorPosition());
    if (message.member() == QLatin1String("GetAll")) {
        // The values go in without wrapping: QtDBus writes a map from strings to QVariants as
        // a{sv} and makes each value a variant itself.
        const QVariantMap all{{QStringLiteral("CharacterCount"), characterCount}, {QStringLiteral("CaretOffset"), caret}};
        return message.createReply(QVariant::fromValue(all));
    }
    // Read only after GetAll has been dealt with, as that has a single argument; Get and Set both
    // carry the property's name second.
    const QString property = in[1].toString();
    // Refused before the name is looked at, so setting an unknown property is answered as
    // read-only too.
    if (message.member() == QLatin1String("Set"))
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"), property);
    // Get has to reply with a variant, hence the wrapping; a bare integer would change the reply's
    // signature from "v" to "i".
    if (property == QLatin1String("CharacterCount"))
        return message.createReply(QVariant::fromValue(QDBusVariant(characterCount)));
    if (property == QLatin1String("CaretOffset"))
        return message.createReply(QVariant::fromValue(QDBusVariant(caret)));
    return message.createErrorReply(QLatin1String(kInvalidArgs), QStringLiteral("No property %1 in %2").arg(property, QLatin1String(kText)));
}

}  // namespace window

