// The main window: a button that starts a range file run, and the labels and memo it writes to.
#pragma once

#include "text/MemoDocument.h"
#include "window/Button.h"
#include "window/Form.h"
#include "window/Label.h"
#include "window/Memo.h"

#include <cstdint>
#include <memory>

namespace Ui {
class TForm1;
}

class TForm1 : public window::TForm {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Runs on the run's thread, writing to the run's outbox, never to a widget.
    void Button1Click(QObject* sender);

    // The most the memo may hold, text and index, from now on. By default it is what the memory
    // limits allow, reckoned anew as each run starts.
    void SetMemoCapacity(std::uint64_t bytes);

    // The memo's text and its undo steps, which the run and the user change and Memo1 shows.
    text::MemoDocument& MemoDocument() noexcept { return *memoDocument_; }

protected:
    void RunStarting() override;

private:
    // The memo's room from the memory limits as they are now, with what it holds.
    void ReckonMemoCapacity();

    // Held with Memo1, which views it: whichever of them goes last takes it along.
    std::shared_ptr<text::MemoDocument> memoDocument_ = std::make_shared<text::MemoDocument>();
    bool capacitySet_ = false;
    std::unique_ptr<Ui::TForm1> ui_;

public:
    window::TButton* const Button1;
    window::TLabel* const Label1;
    window::TLabel* const Label2;
    window::TLabel* const Label3;
    window::TLabel* const Label4;
    window::TMemo* const Memo1;
};

extern TForm1* Form1;
