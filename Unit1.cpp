// The main window's handler and the display targets it gives the run.
#include "Unit1.h"

#include "range/RangeFileRun.h"
#include "window/Application.h"
#include "window/Utf8.h"

TForm1* Form1 = nullptr;

namespace {

// Ui::TForm1 hands its widgets out only after setupUi, which must run before the fields bind.
Ui::TForm1& SetUp(Ui::TForm1& ui, window::TForm* form)
{
    ui.setupUi(form);
    return ui;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : window::TForm(parent),
      Button1(SetUp(ui_, this).Button1),
      Label1(ui_.Label1),
      Label2(ui_.Label2),
      Label3(ui_.Label3),
      Label4(ui_.Label4),
      Memo1(ui_.Memo1)
{
    window::Application->ConnectClick(Button1, this, &TForm1::Button1Click);
}

void TForm1::Button1Click(QObject* /*sender*/)
{
    range::ProcessRangeFile(*this);
}

void TForm1::SetCaption(range::Label label, std::string_view text)
{
    window::TLabel* const target = label == range::Label::Label1 ? Label1 : label == range::Label::Label2 ? Label2 : Label3;
    target->SetCaption(window::FromUtf8(text));
    ShowProgress();
}

void TForm1::AppendMemoLine(std::string_view text)
{
    Memo1->AppendLine(text);
}

void TForm1::AppendListed(std::shared_ptr<const range::ListedSpan> span)
{
    const std::int64_t last = span->Last();
    Memo1->AppendSpan(std::move(span));
    Label2->SetCaption(window::FromUtf8(range::ListedSpan::Text(last)));
    ShowProgress();
}

void TForm1::ShowCompletionMessage(std::string_view text)
{
    window::Application->ShowMessage(window::FromUtf8(text), this);
}

void TForm1::ShowProgress()
{
    if (sincePaint_.isValid() && sincePaint_.elapsed() < kProgressIntervalMs)
        return;
    if (sincePaint_.isValid() && isVisible())
        repaint();
    sincePaint_.start();
}
