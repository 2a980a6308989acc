// The yardstick for the program's start: a Qt Widgets hello window of the main window's size.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QLabel hello(QStringLiteral("Hello"));
    hello.resize(696, 480);
    hello.show();
    return QApplication::exec();
}
