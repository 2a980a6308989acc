// A push button that Enter presses too, as Space does, when it has the focus.
#pragma once

#include <QPushButton>

namespace window {

class TButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace window
