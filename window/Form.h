// Base of the program's windows: stored outer size and position, and a named colour.
#pragma once

#include <QMargins>
#include <QRect>
#include <QString>
#include <QWidget>

#include <utility>

namespace window {

class TForm : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Color READ Color WRITE SetColor)
    // The outer frame's stored place on the screen (a form's generated set-up keeps only its size).
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)

public:
    explicit TForm(QWidget* parent = nullptr);

    QString Color() const { return color_; }
    void SetColor(const QString& name);
    int Left() const { return pos().x(); }
    void SetLeft(int left) { move(left, pos().y()); }
    int Top() const { return pos().y(); }
    void SetTop(int top) { move(pos().x(), top); }

    // While one of the window's event handlers runs, a close asked for waits until it ends;
    // the application then closes the window (TApplication::Guard).
    void BeginHandler() noexcept { ++handlers_; }
    // Ends a handler and tells whether a close waits to be carried out.
    bool EndHandler() noexcept { return --handlers_ == 0 && std::exchange(closeWaiting_, false); }

protected:
    // The stored geometry is the window's outer frame: once the window manager has told the
    // frame, the client area is sized and placed so that the frame, not the client, has the
    // stored size and place. Where that would put part of the window off the available screen
    // area (a small screen, a large scale), and only then, the window is moved (and, if it is
    // larger than the area, shrunk) so that all of it shows.
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void PlaceFrame(QMargins frame);

    QString color_;
    bool placed_ = false;
    QRect stored_;  // the outer frame as stored
    int handlers_ = 0;
    bool closeWaiting_ = false;
};

}  // namespace window
