// Makes the README's picture: the main window after a press on the sample input, completion box up.
#include "Unit1.h"
#include "window/Application.h"

#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT-FOLDER OUTPUT.png\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    window::TApplication application(argc, argv);
    const QString picture = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[2]));
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "no folder %s\n", argv[1]);
        return 2;
    }
    application.CreateForm(Form1);
    Form1->show();

    bool saved = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QPixmap shot = Form1->grab();
        const QPixmap boxShot = box->grab();
        QPainter painter(&shot);
        // Lower left, where it hides none of the texts the run wrote.
        const QPoint at(40, shot.height() - boxShot.height() - 60);
        painter.drawPixmap(at, boxShot);
        painter.setPen(Qt::darkGray);
        painter.drawRect(QRect(at, boxShot.size()).adjusted(0, 0, -1, -1));
        painter.end();
        saved = shot.save(picture);
        box->accept();
    });
    poll.start(10);
    Form1->Button1->click();
    // The run goes on its own thread; the window's thread shows what it writes, then its box.
    while (Form1->Busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return saved ? 0 : 1;
}
