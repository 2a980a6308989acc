// The main window: a button that starts a range file run, and the labels and memo it writes to.
#pragma once

#include "range/DisplayTargets.h"
#include "window/Form.h"

#include "ui_Unit1.h"

#include <QElapsedTimer>

class TForm1 : public window::TForm, public range::DisplayTargets {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

    void Button1Click(QObject* sender);

    // The run's display targets.
    void SetCaption(range::Label label, std::string_view text) override;
    void AppendMemoLine(std::string_view text) override;
    void AppendListed(std::shared_ptr<const range::ListedSpan> span) override;
    void ShowCompletionMessage(std::string_view text) override;

private:
    // While a run lasts no events flow; the window repaints itself this often so its labels and
    // memo show the progress, without taking any input.
    void ShowProgress();
    static constexpr int kProgressIntervalMs = 100;

    Ui::TForm1 ui_;
    QElapsedTimer sincePaint_;

public:
    window::TButton* const Button1;
    window::TLabel* const Label1;
    window::TLabel* const Label2;
    window::TLabel* const Label3;
    window::TLabel* const Label4;
    window::TMemo* const Memo1;
};

extern TForm1* Form1;
