// The main window's handler and the display targets it gives the run.
// The generated set-up names its window Form1 too: it comes before the global of that name.
#include "ui_Unit1.h"

#include "Unit1.h"

#include "range/RangeFileRun.h"
#include "runtime/MemoryLimits.h"
#include "window/Application.h"

TForm1* Form1 = nullptr;

namespace {

// Ui::TForm1 hands its widgets out only after setupUi, which must run before the fields bind.
std::unique_ptr<Ui::TForm1> SetUp(window::TForm* form)
{
    auto ui = std::make_unique<Ui::TForm1>();
    ui->setupUi(form);
    return ui;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : window::TForm(parent),
      ui_(SetUp(this)),
      Button1(ui_->Button1),
      Label1(ui_->Label1),
      Label2(ui_->Label2),
      Label3(ui_->Label3),
      Label4(ui_->Label4),
      Memo1(ui_->Memo1)
{
    // The stored layout gave the memo its first text; from now on the form's document holds it.
    memoDocument_->SetText(Memo1->Store().Text({0, 0}, Memo1->Store().End()));
    Memo1->SetDocument(memoDocument_);
    // The memo's refusals come up over this window, as its other boxes do.
    connect(Memo1, &window::TMemo::Refused, this, [this](const QString& text) { window::MessageBoxes->ShowRefusal(text, Memo1); });
    ReckonMemoCapacity();
    SetRunTargets({{Label1, Label2, Label3}, memoDocument_.get()});
    window::Application->ConnectClick(Button1, this, &TForm1::Button1Click);
}

TForm1::~TForm1()
{
    StopRun();  // a run still under way writes to the controls
}

void TForm1::Button1Click(QObject* /*sender*/)
{
    range::ProcessRangeFile(RunDisplay());
}

void TForm1::SetMemoCapacity(std::uint64_t bytes)
{
    capacitySet_ = true;
    memoDocument_->SetCapacity(bytes);
}

void TForm1::ReckonMemoCapacity()
{
    // What the memo holds is counted among what the limits see used.
    memoDocument_->SetCapacity(rtl::MemoCapacity(rtl::MemoryLimits::Read(), memoDocument_->Store().MemoryBytes()));
}

void TForm1::RunStarting()
{
    // The limits at start-up say little of a later run: the address space, a cgroup's usage and
    // what the system has free all change.
    if (!capacitySet_)
        ReckonMemoCapacity();
}
