// The main window: its stored layout, a press of its button, the message boxes and the title rule.
#include "Unit1.h"
#include "runtime/Exceptions.h"
#include "range/RangeFileRun.h"
#include "runtime/Process.h"
#include "window/Application.h"
#include "window/VisibleText.h"

#include "WorkDir.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a message box showed before the test dismissed it.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*>::size_type buttons = 0;
    bool okButton = false;
    bool modal = false;
    bool centred = false;
    bool onScreen = false;      // the whole box inside the available screen area
    bool textInsideBox = false; // the wrapped text no wider than its label, the label inside the box
    QString labelText;          // what the box's label holds, as a screen reader or a copy takes it
    bool ownerVisible = false;  // the window the box belongs to still shows
    QString accessibleText;
};

// The names of an accessible object and of everything below it.
QString AccessibleTexts(QAccessibleInterface* node)
{
    if (!node)
        return {};
    QString texts = node->text(QAccessible::Name) + u'|';
    for (int i = 0; i < node->childCount(); ++i)
        texts += AccessibleTexts(node->child(i));
    return texts;
}

// The height a text takes laid out at a width, wrapped between words or, in a run too long for
// a line, anywhere.
qreal WrappedHeight(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (line.naturalTextWidth() > width + 0.5)
            return 1e9;  // sticks out of the label
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// Waits for the next modal message box, records it and presses its OK button; a test may act
// on the window first, while the box is up.
class BoxDismisser : public QObject {
public:
    explicit BoxDismisser(std::function<void()> whileUp = {}) : whileUp_(std::move(whileUp))
    {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(5);
        // A timer does not fire again while its own slot runs: a box that comes up during the
        // act is taken by this one, so a fault that stacks boxes fails instead of hanging.
        connect(&nested_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box != acting_ && box->isVisible()) {
                Record(box);
                box->button(QMessageBox::Ok)->click();
            }
        });
    }
    QList<SeenBox> seen;

private:
    void Poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        Record(box);
        const QPointer<QMessageBox> held(box);
        if (auto act = std::exchange(whileUp_, {})) {
            acting_ = box;
            nested_.start(5);
            act();  // once: a box it brought up would come back here
            nested_.stop();
        }
        if (held && held->button(QMessageBox::Ok))
            held->button(QMessageBox::Ok)->click();
    }

    void Record(QMessageBox* box)
    {
        SeenBox s;
        s.text = box->text();
        s.title = box->windowTitle();
        s.icon = box->icon();
        s.buttons = box->buttons().size();
        s.okButton = box->button(QMessageBox::Ok) != nullptr;
        s.modal = box->isModal();
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        s.centred = (box->frameGeometry().center() - screenCentre).manhattanLength() <= 2;
        s.onScreen = QGuiApplication::primaryScreen()->availableGeometry().contains(box->frameGeometry());
        const auto labels = box->findChildren<QLabel*>();
        const auto shows = std::find_if(labels.begin(), labels.end(), [box](const QLabel* l) { return !l->text().isEmpty() && l->text() == box->text(); });
        if (const QLabel* label = shows != labels.end() ? *shows : nullptr) {
            s.labelText = label->text();
            s.textInsideBox = label->isVisible() && box->rect().contains(label->geometry()) &&
                              WrappedHeight(label->text(), label->font(), label->contentsRect().width()) <= label->contentsRect().height();
        }
        s.ownerVisible = box->parentWidget() && box->parentWidget()->isVisible();
        s.accessibleText = AccessibleTexts(QAccessible::queryAccessibleInterface(box));
        seen.append(s);
    }

    std::function<void()> whileUp_;
    QTimer timer_;
    QTimer nested_;
    QPointer<QMessageBox> acting_;
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void layoutMatchesTheStoredTable_data();
    void layoutMatchesTheStoredTable();
    void creationAndTabOrder();
    void stateBeforeTheFirstRun();
    void pressRunsTheRangeFile();
    void failingRunShowsTheErrorAndTheWindowGoesOn();
    void outputLinkedToADescriptorOfTheProgramsOwnIsRefused();
    void secondPressAppendsBelowTheFirst();
    void titleRule_data();
    void titleRule();
    void errorDisplayText_data();
    void errorDisplayText();
    void controlsAreAccessible();
    void closingWhileTheCompletionBoxIsUpEndsCleanly();
    void failedAllocationShowsAClearError();
    void captionsAreNeverMarkup();
    void enterOnTheFocusedButtonStartsARun_data();
    void enterOnTheFocusedButtonStartsARun();
    void enterInTheMemoMakesANewLine();
    void formIsAnAccessibleWindow();
    void visibleText_data();
    void visibleText();
    void invisibleCharactersShowEscaped_data();
    void invisibleCharactersShowEscaped();
    void longTextStaysInsideTheBox();
    void pressWhileTheBoxIsUpIsNotTaken_data();
    void pressWhileTheBoxIsUpIsNotTaken();
    void composedTextWhileTheBoxIsUpIsNotTaken();
    void pressWhileARefusalIsUpIsNotTaken();
    void pressDuringARunIsNotTaken_data();
    void pressDuringARunIsNotTaken();
    void contextMenuTakesNoInputDuringARun();
    void aWindowThatGoesMidRunAbandonsTheRun();
    void memoRefusalEndsTheRunAtItsLine_data();
    void memoRefusalEndsTheRunAtItsLine();
    void theWindowPutsInEveryLineTheRunPassed();
    void fullRangeCompletes();

private:
    // Clicks the button through the window, as a user's click arrives, and waits until the run
    // and its box are over.
    static void Press(TForm1& form)
    {
        if (!form.isVisible()) {
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
        }
        // A short run and its box may be over before the click returns, which lets events flow:
        // what shows that the click reached the button is the button's own signal (a test's
        // presses while the box is up may have added theirs by then).
        int clicks = 0;
        const auto counting = connect(form.Button1, &QAbstractButton::clicked, &form, [&] { ++clicks; });
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.Button1->geometry().center());
        disconnect(counting);
        QVERIFY(clicks >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 60000);
    }
};

void WindowTest::layoutMatchesTheStoredTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<int>("fontPixels");

    const QColor none;
    const QColor btnFace = QApplication::palette().color(QPalette::Button);
    QTest::newRow("Form1") << "Form1" << QRect(253, 112, 696, 480) << "Form1" << btnFace << 11;
    QTest::newRow("Label1") << "Label1" << QRect(128, 56, 6, 29) << "" << QColor(0x00, 0x80, 0x80) << 24;
    QTest::newRow("Label2") << "Label2" << QRect(344, 56, 6, 29) << "" << QColor(0x80, 0x80, 0x00) << 24;
    QTest::newRow("Label3") << "Label3" << QRect(424, 256, 32, 13) << "Label3" << none << 11;
    QTest::newRow("Label4") << "Label4" << QRect(488, 72, 32, 13) << "Label4" << none << 11;
    QTest::newRow("Button1") << "Button1" << QRect(80, 232, 75, 25) << "Button1" << none << 11;
    QTest::newRow("Memo1") << "Memo1" << QRect(496, 152, 153, 281) << "Memo1" << none << 11;
}

void WindowTest::layoutMatchesTheStoredTable()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QColor, fill);
    QFETCH(int, fontPixels);

    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget* widget = name == "Form1" ? &form : form.findChild<QWidget*>(name);
    QVERIFY(widget);
    if (widget == &form) {
        QCOMPARE(form.windowTitle(), text);
        QVERIFY(form.windowFlags() & Qt::WindowMinMaxButtonsHint);
        QVERIFY(form.windowFlags() & Qt::WindowSystemMenuHint);
    } else {
        QCOMPARE(widget->geometry(), geometry);
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(widget))
            shown = label->text();
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            shown = button->text();
        else if (auto* memo = qobject_cast<window::TMemo*>(widget))
            shown = memo->toPlainText();
        QCOMPARE(shown, text);
    }
    QCOMPARE(widget->autoFillBackground(), fill.isValid());
    if (fill.isValid())
        QCOMPARE(widget->palette().color(QPalette::Window), fill);
    QCOMPARE(QFontInfo(widget->font()).pixelSize(), fontPixels * widget->logicalDpiY() / 96);
    QCOMPARE(widget->font().family(), QString("MS Sans Serif"));
    if (widget == &form) {
        if (QGuiApplication::platformName() == u"wayland") {
            // Qt draws the frame there, and its size is the stored one; the compositor, not the
            // window, decides where it goes.
            QTRY_COMPARE_WITH_TIMEOUT(form.frameGeometry().size(), geometry.size(), 5000);
            QSKIP("A Wayland compositor places the window: the outer place is not the client's");
        }
        QCOMPARE(form.frameGeometry(), geometry);  // the stored size and place are the outer frame's
    }
}

void WindowTest::creationAndTabOrder()
{
    TForm1 form;
    QStringList created;
    for (QObject* child : form.children()) {
        if (child->isWidgetType())
            created << child->objectName();
    }
    QCOMPARE(created, (QStringList{"Label1", "Label2", "Label3", "Label4", "Button1", "Memo1"}));

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QApplication::setActiveWindow(&form);
    QTRY_COMPARE(QApplication::focusWidget(), form.Button1);
    QTest::keyClick(&form, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Memo1));

    QVERIFY(form.Memo1->WordWrap());
    QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!form.Memo1->ReadOnly());

    // Controls keep their places when the window is resized.
    form.resize(900, 700);
    QTRY_COMPARE(form.width(), 900);
    QCOMPARE(form.Memo1->geometry(), QRect(496, 152, 153, 281));
}

void WindowTest::stateBeforeTheFirstRun()
{
    TForm1 form;
    QCOMPARE(form.Label1->text(), QString());
    QCOMPARE(form.Label2->text(), QString());
    QCOMPARE(form.Label1->size(), QSize(6, 29));
    QCOMPARE(form.Label3->text(), QString("Label3"));
    QCOMPARE(form.Label4->text(), QString("Label4"));
    QCOMPARE(form.Memo1->toPlainText(), QString("Memo1"));
    // The icon comes once the window has shown its first frame.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY(!QApplication::windowIcon().isNull());
}

void WindowTest::pressRunsTheRangeFile()
{
    WorkDir dir;
    WorkDir::Write("input.txt", "10 20\r\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    BoxDismisser boxes;
    Press(form);

    QCOMPARE(boxes.seen.size(), 1);
    const SeenBox& box = boxes.seen.front();
    QCOMPARE(box.text, QString::fromUtf8(range::kCompletionMessage.data()));
    QCOMPARE(box.text, QString::fromUtf8("Перевірте файл output.txt"));
    QCOMPARE(box.title, window::Application->Title());
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, 1);
    QVERIFY(box.okButton);
    QVERIFY(box.modal);
    QVERIFY(box.centred);

    QCOMPARE(form.Label1->text(), QString("10"));
    QCOMPARE(form.Label2->text(), QString("19"));
    QCOMPARE(form.Label3->text(), QString("3"));
    QCOMPARE(form.Label4->text(), QString("Label4"));
    QCOMPARE(form.Memo1->toPlainText(), QString("Memo1\n11\n13\n17\n19"));
    QCOMPARE(QString::fromStdString(WorkDir::Read("output.txt")), QString("3\r\n"));

    // Labels size themselves to their captions.
    const QFontMetrics big(form.Label1->font());
    QCOMPARE(form.Label1->size(), QSize(big.horizontalAdvance("10"), big.height()));
    QCOMPARE(form.Label3->width(), QFontMetrics(form.Label3->font()).horizontalAdvance("3"));
}

void WindowTest::outputLinkedToADescriptorOfTheProgramsOwnIsRefused()
{
    // The window's libraries hold files open for reading (the MIME cache, icon caches): a link to
    // one of those descriptors is no file of the user's, and nothing of it is emptied.
    WorkDir dir;
    WorkDir::Write("input.txt", "10 20\n");
    WorkDir::Write("held.txt", "held by the program\n");
    const int held = ::open("held.txt", O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(held), "output.txt");
    TForm1 form;
    BoxDismisser boxes;
    Press(form);
    ::close(held);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QString("File access denied."));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(QString::fromStdString(WorkDir::Read("held.txt")), QString("held by the program\n"));
    QCOMPARE(form.Memo1->toPlainText(), QString("Memo1"));
}

void WindowTest::failingRunShowsTheErrorAndTheWindowGoesOn()
{
    WorkDir dir;
    WorkDir::Write("input.txt", "1 2\nab 5\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    BoxDismisser boxes;
    Press(form);

    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QString("'ab' is not a valid integer value."));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[0].title, window::Application->Title());
    QCOMPARE(boxes.seen[0].buttons, 1);
    QVERIFY(boxes.seen[0].okButton);
    QCOMPARE(form.Memo1->toPlainText(), QString("Memo1\n1\n2"));
    QCOMPARE(form.Label1->text(), QString("ab"));
    QCOMPARE(form.Label2->text(), QString("5"));
    QCOMPARE(QString::fromStdString(WorkDir::Read("output.txt")), QString("2\r\n"));

    std::filesystem::remove("input.txt");
    Press(form);
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[1].text, QString("File not found."));

    WorkDir::Write("input.txt", "3 5\n");
    Press(form);
    QCOMPARE(boxes.seen.size(), 3);
    QCOMPARE(boxes.seen[2].icon, QMessageBox::NoIcon);
    QCOMPARE(form.Memo1->toPlainText(), QString("Memo1\n1\n2\n3\n5"));
    QCOMPARE(QString::fromStdString(WorkDir::Read("output.txt")), QString("2\r\n"));
}

void WindowTest::secondPressAppendsBelowTheFirst()
{
    WorkDir dir;
    WorkDir::Write("input.txt", "10 20\n");
    TForm1 form;
    BoxDismisser boxes;
    Press(form);
    WorkDir::Write("input.txt", "-1 1\n20 10\n");
    Press(form);
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(form.Memo1->toPlainText(), QString("Memo1\n11\n13\n17\n19\n-1\n0\n1"));
    QCOMPARE(form.Label1->text(), QString("20"));
    QCOMPARE(form.Label2->text(), QString("10"));
    QCOMPARE(form.Label3->text(), QString("0"));
    QCOMPARE(QString::fromStdString(WorkDir::Read("output.txt")), QString("3\r\n0\r\n"));
}

void WindowTest::titleRule_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << QByteArray("/usr/bin/Primelist") << "Primelist";
    QTest::newRow("upper with extension") << QByteArray("C:/Apps/PROJECT1.EXE") << "Project1";
    QTest::newRow("cut at first dot") << QByteArray("/opt/my.tool.bin") << "my";
    QTest::newRow("first kept as is") << QByteArray("primeLIST") << "primelist";
    QTest::newRow("folder dots ignored") << QByteArray("/a.b/Tool") << "Tool";
    QTest::newRow("leading dot") << QByteArray("/x/.hidden") << "";
    QTest::newRow("non-ASCII") << QByteArray("/x/\xC3\x9C" "BER.exe") << "\u00DCber";
    // The name's bytes as labels show them: a byte that is not UTF-8 escaped, the characters
    // around it lowered all the same.
    QTest::newRow("bytes that are not UTF-8") << QByteArray("/x/\xC0" "AB\xFF" "CD.bin") << R"(\xC0ab\xFFcd)";
    QTest::newRow("first byte not UTF-8") << QByteArray("/x/\xE2\x82" "X") << R"(\xE2\x82x)";
    QTest::newRow("first character above the basic plane") << QByteArray("/x/\xF0\x9D\x90\x80" "AB")
                                                          << QString::fromUcs4(U"\U0001D400ab");
    QTest::newRow("invisible characters escaped") << QByteArray("/x/A\tB\xE2\x80\xAE" "C") << R"(A\u0009b\u202Ec)";
}

void WindowTest::titleRule()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, title);
    QCOMPARE(window::ApplicationTitle(std::string_view(path.constData(), static_cast<std::size_t>(path.size()))), title);
}

void WindowTest::errorDisplayText_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << QByteArray("File not found") << "File not found.";
    QTest::newRow("empty") << QByteArray("") << "";
    QTest::newRow("full stop") << QByteArray("Done.") << "Done.";
    QTest::newRow("quote sorts before") << QByteArray("'x'") << "'x'";
    QTest::newRow("bang sorts before") << QByteArray("Oops!") << "Oops!";
    QTest::newRow("digit sorts after") << QByteArray("I/O error 5") << "I/O error 5.";
    QTest::newRow("slash sorts after") << QByteArray("a/") << "a/.";
    QTest::newRow("space sorts before") << QByteArray("a ") << "a ";
    QTest::newRow("Cyrillic sorts after") << QByteArray("Помилка") << "Помилка.";
    QTest::newRow("invalid byte sorts after") << QByteArray("'\xC0\xC1'x\xFF") << R"('\xC0\xC1'x\xFF.)";
    // Decided on the text as raised, then escaped: a tab sorts before ".".
    QTest::newRow("tab at the end") << QByteArray("a\t") << R"(a\u0009)";
}

void WindowTest::errorDisplayText()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, shown);
    QCOMPARE(window::ErrorDisplayText(std::string_view(message.constData(), static_cast<std::size_t>(message.size()))), shown);
}

void WindowTest::controlsAreAccessible()
{
    WorkDir dir;
    WorkDir::Write("input.txt", "10 20\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    BoxDismisser boxes;
    Press(form);

    auto name = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    QCOMPARE(name(form.Label1), QString("10"));
    QCOMPARE(name(form.Label4), QString("Label4"));
    QCOMPARE(name(form.Button1), QString("Button1"));
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(form.Button1);
    QVERIFY(button->actionInterface());
    QVERIFY(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QAccessibleInterface* memo = QAccessible::queryAccessibleInterface(form.Memo1);
    QVERIFY(memo->textInterface());
    QCOMPARE(memo->textInterface()->text(0, memo->textInterface()->characterCount()), QString("Memo1\n11\n13\n17\n19"));
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen[0].accessibleText.contains(QString::fromUtf8("Перевірте файл output.txt")));
    QVERIFY(boxes.seen[0].accessibleText.contains("OK"));
}

void WindowTest::captionsAreNeverMarkup()
{
    WorkDir dir;
    WorkDir::Write("input.txt", "<b>1</b> <img src=x>\n");
    TForm1 form;
    BoxDismisser boxes;
    Press(form);
    QCOMPARE(form.Label1->textFormat(), Qt::PlainText);
    QCOMPARE(form.Label1->text(), QString("<b>1</b>"));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QString("'<b>1</b>' is not a valid integer value."));
}

namespace {

// The ways a press reaches the button.
enum class Way { Mouse, Space, Enter, Accessible, QueuedClick };

// Presses the button one way. A way that reaches the button's click waits until the click has
// come (an assistive tool's press clicks a moment later); the others are taken or dropped at once.
void PressBy(Way way, TForm1& form, const int& clicks)
{
    const int before = clicks;
    switch (way) {
    case Way::Mouse:
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.Button1->geometry().center());
        return;
    case Way::Space:
    case Way::Enter:
        form.Button1->setFocus();
        QTest::keyClick(form.windowHandle(), way == Way::Space ? Qt::Key_Space : Qt::Key_Return);
        return;
    case Way::Accessible:
        QAccessible::queryAccessibleInterface(form.Button1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        break;
    case Way::QueuedClick:
        QMetaObject::invokeMethod(form.Button1, &QAbstractButton::click, Qt::QueuedConnection);
        break;
    }
    QTRY_COMPARE_WITH_TIMEOUT(clicks, before + 1, 5000);
}

void AddWays()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("mouse") << Way::Mouse;
    QTest::newRow("Space") << Way::Space;
    QTest::newRow("Enter") << Way::Enter;
    QTest::newRow("accessible press") << Way::Accessible;
    QTest::newRow("queued click") << Way::QueuedClick;
}

}  // namespace

void WindowTest::pressWhileTheBoxIsUpIsNotTaken_data()
{
    AddWays();
}

void WindowTest::pressWhileTheBoxIsUpIsNotTaken()
{
    QFETCH(Way, way);
    WorkDir dir;
    WorkDir::Write("input.txt", "10 20\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    int clicks = 0;
    connect(form.Button1, &QAbstractButton::clicked, &form, [&] { ++clicks; });
    {
        BoxDismisser boxes([&] { PressBy(way, form, clicks); });
        Press(form);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(form.Memo1->toPlainText(), QString("Memo1\n11\n13\n17\n19"));
        QCOMPARE(QString::fromStdString(WorkDir::Read("output.txt")), QString("3\r\n"));
    }

    // Nor while the error display is up.
    WorkDir::Write("input.txt", "ab 1\n");
    BoxDismisser errors([&] { PressBy(way, form, clicks); });
    Press(form);
    QCOMPARE(errors.seen.size(), 1);
    QCOMPARE(errors.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(form.Memo1->toPlainText(), QString("Memo1\n11\n13\n17\n19"));
}

void WindowTest::composedTextWhileTheBoxIsUpIsNotTaken()
{
    // An input method (compose key, dead keys) hands its text over as an event of its own: the
    // memo takes none of it while the window is busy, and takes it again after.
    WorkDir dir;
    WorkDir::Write("input.txt", "10 20\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Memo1->setFocus();
    const auto compose = [&] {
        QInputMethodEvent composed;
        composed.setCommitString(QStringLiteral("é"));
        QCoreApplication::sendEvent(form.Memo1, &composed);
    };
    {
        BoxDismisser boxes(compose);
        Press(form);
        QCOMPARE(boxes.seen.size(), 1);
    }
    QCOMPARE(form.Memo1->toPlainText(), QString("Memo1\n11\n13\n17\n19"));
    compose();
    QVERIFY(form.Memo1->toPlainText().contains(QStringLiteral("é")));
}

void WindowTest::pressWhileARefusalIsUpIsNotTaken()
{
    // The memo's refusals are boxes too: while one is up, an assistive tool's press starts no
    // run whose box would stack on it.
    WorkDir dir;
    WorkDir::Write("input.txt", "1 2147483647\n");
    TForm1 form;
    {
        BoxDismisser completion;
        Press(form);
        QCOMPARE(completion.seen.size(), 1);
    }
    const std::uint64_t lines = form.Memo1->LineCount();
    int clicks = 0;
    connect(form.Button1, &QAbstractButton::clicked, &form, [&] { ++clicks; });
    BoxDismisser boxes([&] {
        QVERIFY(form.Busy());
        PressBy(Way::Accessible, form, clicks);
    });
    form.Memo1->SelectAll();
    form.Memo1->Copy();  // far more than the clipboard takes: refused in a box
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 10000);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen[0].text.startsWith(QStringLiteral("Not copied")));
    QCOMPARE(form.Memo1->LineCount(), lines);
}

void WindowTest::pressDuringARunIsNotTaken_data()
{
    AddWays();
}

void WindowTest::pressDuringARunIsNotTaken()
{
    QFETCH(Way, way);
    // "output.txt" is a pipe whose reader holds the run at its first counts until the press is
    // made, so the press surely comes while the run lasts.
    constexpr int kLines = 100000;
    WorkDir dir;
    WorkDir::WriteRepeated("input.txt", "1 2\n", kLines);
    QCOMPARE(::mkfifo("output.txt", 0600), 0);
    std::atomic<bool> started = false;
    std::promise<void> pressed;
    std::atomic<std::size_t> received = 0;
    // The reader is there before the press: a run that found no reader would end at once.
    const int fd = ::open("output.txt", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    std::thread reader([&, fd, pressedNow = pressed.get_future()] {
        char buffer[4096];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Until the run opens its end and writes there is nothing to read (a pipe that has had
        // no writer yet does not read as ended).
        ssize_t got = WorkDir::WaitReadable(fd, until) ? ::read(fd, buffer, 3) : 0;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        started = got > 0;
        pressedNow.wait_until(until);
        std::size_t total = got > 0 ? static_cast<std::size_t>(got) : 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            total += static_cast<std::size_t>(got);
        received = total;
        ::close(fd);
    });
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QApplication::setActiveWindow(&form);
    QTRY_COMPARE(QApplication::focusWidget(), form.Button1);
    int clicks = 0;
    connect(form.Button1, &QAbstractButton::clicked, &form, [&] { ++clicks; });
    BoxDismisser boxes;
    form.Button1->click();
    ++clicks;
    QTRY_VERIFY_WITH_TIMEOUT(started, 10000);
    // The window shows the run's progress while it lasts.
    QTRY_COMPARE(form.Label3->text(), QString("2"));
    QVERIFY(form.Busy());
    PressBy(way, form, clicks);
    pressed.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 60000);
    reader.join();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::NoIcon);
    QCOMPARE(form.Memo1->LineCount(), 1U + 2U * kLines);
    QCOMPARE(received.load(), 3U * kLines);
}

namespace {

// "output.txt" made a pipe whose reader takes the run's first count and then holds the run
// until Release(), so that what a test does in between surely comes while the run lasts.
class HeldOutput {
public:
    HeldOutput()
    {
        made_ = ::mkfifo("output.txt", 0600) == 0;
        // The reader is there before the press: a run that found no reader would end at once.
        fd_ = ::open("output.txt", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        reader_ = std::thread([this, releasedNow = released_.get_future()] {
            char buffer[4096];
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            if (fd_ < 0)
                return;
            const ssize_t got = WorkDir::WaitReadable(fd_, until) ? ::read(fd_, buffer, 1) : 0;
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
            started_ = got > 0;
            releasedNow.wait_until(until);
            while (::read(fd_, buffer, sizeof buffer) > 0) {
            }
            ::close(fd_);
        });
    }
    ~HeldOutput()
    {
        Release();
        reader_.join();
    }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    bool Made() const { return made_ && fd_ >= 0; }
    bool Started() const { return started_; }
    void Release()
    {
        if (!std::exchange(releaseDone_, true))
            released_.set_value();
    }

private:
    bool made_ = false;
    int fd_ = -1;
    std::atomic<bool> started_ = false;
    std::promise<void> released_;
    bool releaseDone_ = false;
    std::thread reader_;
};

}  // namespace

void WindowTest::contextMenuTakesNoInputDuringARun()
{
    // The memo's context menu is a window of its own: one left open when a run starts takes no
    // key of the user's while the run lasts.
    WorkDir dir;
    WorkDir::WriteRepeated("input.txt", "1 2\n", 100000);
    HeldOutput output;
    QVERIFY(output.Made());
    QApplication::clipboard()->setText(QStringLiteral("PASTED-DURING-RUN"));
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Memo1->setFocus();
    form.Memo1->SetCursor({0, 2});
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(10, 10), form.Memo1->viewport()->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(form.Memo1->viewport(), &right);
    QPointer<QWidget> menu = QApplication::activePopupWidget();
    QVERIFY(menu);
    int clicks = 0;
    connect(form.Button1, &QAbstractButton::clicked, &form, [&] { ++clicks; });
    BoxDismisser boxes;
    PressBy(Way::Accessible, form, clicks);
    QTRY_VERIFY_WITH_TIMEOUT(output.Started(), 10000);
    QVERIFY(form.Busy());
    QVERIFY(!QApplication::activePopupWidget());  // closed as the run began
    // Even so, the menu's own key for Paste, as it would reach a menu still open.
    if (menu)
        QTest::keyClick(menu, Qt::Key_P);
    if (QWidget* open = QApplication::activePopupWidget())
        QTest::keyClick(open, Qt::Key_P);
    QCoreApplication::processEvents();
    QVERIFY(!form.Memo1->toPlainText().contains(QStringLiteral("PASTED")));
    output.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 60000);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::NoIcon);
    QVERIFY(form.Memo1->toPlainText().startsWith(QStringLiteral("Memo1\n1\n2\n")));
    QCOMPARE(form.Memo1->LineCount(), 1U + 2U * 100000);
}

void WindowTest::aWindowThatGoesMidRunAbandonsTheRun()
{
    // The window goes while its run is under way: the run's next write ends it, its thread is
    // joined, and nothing is written after that write.
    constexpr int kLines = 2000000;
    WorkDir dir;
    WorkDir::WriteRepeated("input.txt", "1 2\n", kLines);
    auto form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->Button1->click();
    std::error_code notYet;
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::file_size("output.txt", notYet) > 3000 && !notYet, 10000);
    QVERIFY(form->Busy());
    const auto before = std::chrono::steady_clock::now();
    form.reset();
    QVERIFY(std::chrono::steady_clock::now() - before < std::chrono::seconds(5));
    const auto written = std::filesystem::file_size("output.txt");
    QVERIFY(written < 3U * kLines);
    QCOMPARE(written % 3, 0U);  // whole lines only
    // Nothing after: the run's thread is gone and so is its descriptor of the file.
    QVERIFY(!WorkDir::HeldOpen("output.txt"));
    QCOMPARE(std::filesystem::file_size("output.txt"), written);
}

void WindowTest::memoRefusalEndsTheRunAtItsLine_data()
{
    QTest::addColumn<quint64>("capacity");
    QTest::addColumn<int>("inputLines");
    // Limits that the memo reaches with its chunks and their slots at different stages of growth.
    QTest::newRow("64 KiB") << quint64{64 * 1024} << 20000;
    QTest::newRow("300 KiB") << quint64{300 * 1024 + 7} << 60000;
    QTest::newRow("3 MiB") << quint64{3 * 1024 * 1024 + 1} << 500000;
}

void WindowTest::memoRefusalEndsTheRunAtItsLine()
{
    // The memo is full part way through: the run ends at the line whose listing does not fit,
    // with nothing of that line or any later one written to "output.txt" or the labels.
    QFETCH(quint64, capacity);
    QFETCH(int, inputLines);
    WorkDir dir;
    WorkDir::WriteRepeated("input.txt", "1 2\n", inputLines);
    TForm1 form;
    form.SetMemoCapacity(capacity);
    BoxDismisser boxes;
    Press(form);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    const std::uint64_t lines = form.Memo1->LineCount();
    QVERIFY(lines > 1000 && lines < 1 + 2 * static_cast<std::uint64_t>(inputLines));
    QCOMPARE(boxes.seen[0].text, QString("Out of memory: the memo holds %1 lines and has no room for 2 more.").arg(lines));
    const std::uint64_t whole = (lines - 1) / 2;  // the lines listed in full before the refusal
    QCOMPARE(std::filesystem::file_size("output.txt"), 3 * whole);
    QCOMPARE(form.Label1->text(), QString("1"));
    QCOMPARE(form.Label2->text(), QString("2"));
    QCOMPARE(form.Label3->text(), QString("2"));
}

void WindowTest::theWindowPutsInEveryLineTheRunPassed()
{
    // The run makes and counts the memo's lines on its own thread, within the room the memo had
    // as it started; the window's thread only puts them in. A room that shrinks under the run
    // (memory taken meanwhile) refuses nothing the run passed, and the next edit past it is refused.
    constexpr int kLines = 300000;
    WorkDir dir;
    WorkDir::WriteRepeated("input.txt", "1 2\n", kLines);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    BoxDismisser boxes;
    form.Button1->click();
    std::error_code notYet;
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::file_size("output.txt", notYet) > 3000 && !notYet, 10000);
    QVERIFY(form.Busy());
    text::MemoDocument& document = form.MemoDocument();
    document.SetCapacity(document.Store().MemoryBytes());
    QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 60000);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QString::fromUtf8("Перевірте файл output.txt"));
    QCOMPARE(form.Memo1->LineCount(), 1 + 2 * static_cast<std::uint64_t>(kLines));
    QCOMPARE(std::filesystem::file_size("output.txt"), 3U * kLines);
    QVERIFY_THROWS_EXCEPTION(rtl::Exception, document.Replace(document.End(), document.End(), std::string(100000, '7')));
}

void WindowTest::closingWhileTheCompletionBoxIsUpEndsCleanly()
{
    WorkDir dir;
    WorkDir::Write("input.txt", "10 20\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The run is still on while its box is up: the close waits for the box to go.
    BoxDismisser boxes([&] { QVERIFY(!form.close()); });
    QTimer::singleShot(0, &form, [&] { form.Button1->click(); });
    QTimer hang;  // a program that does not end fails the test instead of blocking it
    hang.setSingleShot(true);
    connect(&hang, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    hang.start(10000);
    const int code = QCoreApplication::exec();  // the program's own event loop
    QCOMPARE(code, 0);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen[0].ownerVisible);
    QVERIFY(!form.isVisible());
    QCOMPARE(QString::fromStdString(WorkDir::Read("output.txt")), QString("3\r\n"));
}

void WindowTest::failedAllocationShowsAClearError()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    BoxDismisser boxes;
    window::Application->Guard(&form, [] { throw std::bad_alloc(); });
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QString("Out of memory: the run could not get the memory it needed."));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QVERIFY(form.isVisible());
}

void WindowTest::enterOnTheFocusedButtonStartsARun_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers();
}

void WindowTest::enterOnTheFocusedButtonStartsARun()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    WorkDir dir;
    WorkDir::Write("input.txt", "10 20\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QApplication::setActiveWindow(&form);
    QTRY_COMPARE(QApplication::focusWidget(), form.Button1);
    BoxDismisser boxes;
    QTest::keyClick(form.windowHandle(), Qt::Key(key), modifiers);
    QTRY_COMPARE(boxes.seen.size(), 1);
    QTRY_VERIFY(!form.Busy());
    QCOMPARE(boxes.seen[0].icon, QMessageBox::NoIcon);
    QCOMPARE(QString::fromStdString(WorkDir::Read("output.txt")), QString("3\r\n"));
}

void WindowTest::enterInTheMemoMakesANewLine()
{
    WorkDir dir;
    WorkDir::Write("input.txt", "10 20\n");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QApplication::setActiveWindow(&form);
    form.Memo1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Memo1));
    QTest::keyClick(form.windowHandle(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(form.windowHandle(), Qt::Key_Return);
    QTest::keyClick(form.windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(form.Memo1->toPlainText(), QString("Memo1\n\n"));
    QVERIFY(!std::filesystem::exists("output.txt"));
}

void WindowTest::formIsAnAccessibleWindow()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QString("Form1"));
    QCOMPARE(window->childCount(), 6);  // its controls stay below it
}

void WindowTest::visibleText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain ASCII") << "'ab' 12 <x>" << "'ab' 12 <x>";
    QTest::newRow("letters of other scripts") << "Перевірте 数 ü" << "Перевірте 数 ü";
    QTest::newRow("byte-order mark") << QString(QChar(0xFEFF)) + "1" << R"(\uFEFF1)";
    QTest::newRow("no-break space") << "5\u00A07" << R"(5\u00A07)";
    QTest::newRow("right-to-left override") << "\u202E12" << R"(\u202E12)";
    QTest::newRow("marks and isolates") << "\u200E\u200F\u2066\u2069" << R"(\u200E\u200F\u2066\u2069)";
    QTest::newRow("tab, NUL and DEL") << QString::fromUtf8("a\tb\0c\x7F", 6) << R"(a\u0009b\u0000c\u007F)";
    QTest::newRow("C1 control") << "x\u0085" << R"(x\u0085)";
    QTest::newRow("line and paragraph separators") << "\u2028\u2029" << R"(\u2028\u2029)";
    QTest::newRow("other spaces") << "\u2003\u3000\u200B" << R"(\u2003\u3000\u200B)";
    QTest::newRow("above the basic plane") << QString::fromUcs4(U"\U000E0001a\U0001F600") << QString::fromUcs4(U"\\U000E0001a\U0001F600");
    // Invisible characters that join visible ones into one character stay: they are part of
    // what is shown.
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QTest::newRow("family joined by zero-width joiners") << family << family;
    const QString scotland = QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F");
    QTest::newRow("subdivision flag's tag characters") << scotland << scotland;
    QTest::newRow("Persian zero-width non-joiner") << "\u0645\u06CC\u200C\u062E\u0648\u0627\u0645" << "\u0645\u06CC\u200C\u062E\u0648\u0627\u0645";
    QTest::newRow("Devanagari zero-width joiner") << "\u0915\u094D\u200D\u0937" << "\u0915\u094D\u200D\u0937";
    QTest::newRow("joiner that ends a digit's character") << "1\u200D" << "1\u200D";
    // One that joins nothing visible is escaped.
    QTest::newRow("lone zero-width joiner") << "\u200D1" << R"(\u200D1)";
    QTest::newRow("joiner after a tab") << "\t\u200C2" << R"(\u0009\u200C2)";
    QTest::newRow("joiner after a space") << "1 \u200D2" << R"(1 \u200D2)";
    QTest::newRow("no-break space with a joiner") << "5\u00A0\u200D7" << R"(5\u00A0\u200D7)";
    QTest::newRow("backslash kept") << R"(\u0041)" << R"(\u0041)";
    QTest::newRow("empty") << "" << "";
}

void WindowTest::visibleText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(window::VisibleText(text), shown);
}

void WindowTest::invisibleCharactersShowEscaped_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("label1");
    QTest::addColumn<QString>("label2");
    QTest::addColumn<QString>("message");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "1 2\n") << R"(\uFEFF1)" << "2"
                                     << R"('\uFEFF1' is not a valid integer value.)";
    QTest::newRow("no-break space") << QByteArray("5\xC2\xA0" "7\n") << "" << ""
                                    << R"(Line 1 ('5\u00A07') has no space between its two numbers.)";
    QTest::newRow("right-to-left override") << QByteArray("1 \xE2\x80\xAE" "9\n") << "1" << R"(\u202E9)"
                                            << R"('\u202E9' is not a valid integer value.)";
    // Right-to-left letters are shown as they are; the box lays the message out left to right.
    QTest::newRow("Hebrew") << QByteArray("\xD7\x90 2\n") << QString::fromUtf8("\xD7\x90") << "2"
                            << QString::fromUtf8("'\xD7\x90' is not a valid integer value.");
    QTest::newRow("bytes that are not UTF-8") << QByteArray("\xC0\xC1 5\n") << R"(\xC0\xC1)" << "5"
                                             << R"('\xC0\xC1' is not a valid integer value.)";
    QTest::newRow("a cut character") << QByteArray("1 \xE2\x82" "9\n") << "1" << R"(\xE2\x829)"
                                     << R"('\xE2\x829' is not a valid integer value.)";
    // Bytes that are UTF-8 for one character made of several keep it whole.
    QTest::newRow("family joined by zero-width joiners")
        << QByteArray("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 \xE2\x80\x8D" "2\n")
        << QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9") << R"(\u200D2)"
        << QString::fromUtf8("'\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9' is not a valid integer value.");
    QTest::newRow("an encoded surrogate") << QByteArray("\xED\xA0\x80 1\n") << R"(\xED\xA0\x80)" << "1"
                                          << R"('\xED\xA0\x80' is not a valid integer value.)";
    // The box wraps a text wider than itself without a space to wrap at, and adds nothing to it.
    const QByteArray digits(300, '7');
    QTest::newRow("long run without spaces") << digits + " 1\n" << QString::fromLatin1(digits) << "1"
                                             << "'" + QString::fromLatin1(digits) + "' is not a valid integer value.";
}

void WindowTest::invisibleCharactersShowEscaped()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, label1);
    QFETCH(QString, label2);
    QFETCH(QString, message);
    WorkDir dir;
    WorkDir::Write("input.txt", input.toStdString());
    TForm1 form;
    BoxDismisser boxes;
    Press(form);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[0].text, message);
    QCOMPARE(boxes.seen[0].labelText, message);  // what a screen reader reads and a copy takes
    QVERIFY(boxes.seen[0].accessibleText.contains(message));
    QVERIFY(boxes.seen[0].textInsideBox);
    QVERIFY(boxes.seen[0].onScreen);
    QCOMPARE(form.Label1->text(), label1);
    QCOMPARE(form.Label2->text(), label2);
}

void WindowTest::longTextStaysInsideTheBox()
{
    WorkDir dir;
    WorkDir::Write("input.txt", std::string(10000, '7') + " 1\n");
    TForm1 form;
    BoxDismisser boxes;
    Press(form);
    QCOMPARE(boxes.seen.size(), 1);
    const SeenBox& box = boxes.seen[0];
    QVERIFY(box.onScreen);
    QVERIFY(box.textInsideBox);
    QVERIFY(box.centred);
    // Cut in the middle, both ends kept, the cut marked.
    QCOMPARE(box.labelText, box.text);
    QVERIFY(box.text.startsWith("'7777777777"));
    QVERIFY(box.text.endsWith("7777777777' is not a valid integer value."));
    QVERIFY(box.text.contains(QStringLiteral("7 … 7")));
    QVERIFY(box.text.size() < 10000);
}

void WindowTest::fullRangeCompletes()
{
    // Every line of the full 32-bit range listed in the memo, the count exact, the memo small.
    WorkDir dir;
    WorkDir::Write("input.txt", "-2147483648 2147483647\r\n");
    TForm1 form;
    BoxDismisser boxes;
    Press(form);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::NoIcon);
    QCOMPARE(form.Memo1->LineCount(), 1U + 2252581215U);
    QCOMPARE(form.Label2->text(), QString("2147483647"));
    QCOMPARE(form.Label3->text(), QString("1969089225"));
    QCOMPARE(QString::fromStdString(WorkDir::Read("output.txt")), QString("1969089225\r\n"));
    QCOMPARE(std::string(form.Memo1->Store().Line(1)), std::string("-2147483648"));
    QCOMPARE(std::string(form.Memo1->Store().Line(2147483651)), std::string("2"));
    QCOMPARE(std::string(form.Memo1->Store().Line(2147483652)), std::string("3"));
    QVERIFY(form.Memo1->Store().MemoryBytes() < 8U << 20);
}

int main(int argc, char** argv)
{
    rtl::RecordInheritedDescriptors();  // as the program's main does, before anything is opened
    window::TApplication application(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowTest.moc"
