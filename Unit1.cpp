// The main window's handler and the display targets it gives the run.
// The generated set-up names its window Form1 too: it comes before the global of that name.
#include "ui_Unit1.h"

#include "Unit1.h"

#include "range/RangeFileRun.h"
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
    memoDocument_.SetText(Memo1->Store().Text({0, 0}, Memo1->Store().End()));
    Memo1->SetDocument(memoDocument_);
    // The memo's refusals come up over this window, as its other boxes do.
    connect(Memo1, &window::TMemo::Refused, this, [this](const QString& text) { window::Application->ShowRefusal(text, Memo1); });
    SetMemoCapacity(window::TMemo::DefaultCapacity());
    window::Application->ConnectClick(Button1, this, &TForm1::Button1Click);
}

TForm1::~TForm1()
{
    StopRun();  // a run still under way writes to the controls
    delete Memo1;  // it views the document, which goes before the form's children do
}

void TForm1::Button1Click(QObject* /*sender*/)
{
    range::ProcessRangeFile(*this);
}

void TForm1::SetMemoCapacity(std::uint64_t bytes)
{
    memoDocument_.SetCapacity(bytes);
    Display().SetMemo(Memo1, bytes);
}

void TForm1::SetCaption(range::Label label, std::string_view text)
{
    window::TLabel* const target = label == range::Label::Label1 ? Label1 : label == range::Label::Label2 ? Label2 : Label3;
    Display().SetCaption(static_cast<std::size_t>(label), target, text);
}

void TForm1::AppendMemoLine(std::string_view text)
{
    Display().AppendMemoLine(text);
}

void TForm1::AppendListed(std::shared_ptr<const range::ListedSpan> span)
{
    char last[range::ListedSpan::kMaxText];
    const std::size_t length = range::ListedSpan::Format(span->Last(), last);
    Display().AppendMemoSpan(std::move(span));
    Display().SetCaption(static_cast<std::size_t>(range::Label::Label2), Label2, std::string_view(last, length));
}

void TForm1::ShowCompletionMessage(std::string_view text)
{
    Display().ShowMessage(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}
