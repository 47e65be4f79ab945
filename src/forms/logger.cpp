#include "forms/logger.h"

#include "core/manager.h"
#include "core/manager_dispatcher.h"

#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace norva {

namespace {

const QColor kBackColor(1, 27, 64);
constexpr int kButtonBarHeight = 61;
constexpr int kButtonTextPixels = 48;

}  // namespace

TLogger::TLogger(TManagerDispatcher* registry, QWidget* parent)
    : QWidget(parent), registry_(registry), today_([] { return QDate::currentDate(); })
{
    setWindowTitle(QStringLiteral("Logger"));
    BuildLook();

    ClearBtn1 = MakeButton(QStringLiteral("Менеджеры"), this);
    AcceptBtn = MakeButton(QStringLiteral("Применить"), this);

    loggerLb = new QPlainTextEdit(this);
    loggerLb->setReadOnly(true);
    loggerLb->setFrameShape(QFrame::NoFrame);

    saveBtn = MakeButton(QStringLiteral("saveBtn"), this);

    BtnPnl = new QFrame(this);
    BtnPnl->setFixedHeight(kButtonBarHeight);
    BtnPnl->setAutoFillBackground(true);

    ExitBtn = MakeButton(QStringLiteral("Выход"), this);
    ClearBtn = MakeButton(QStringLiteral("Очистить"), this);

    ChooseManagersPnl = new QFrame(this);
    ChooseManagersPnl->setAutoFillBackground(true);
    mCG = new QListWidget(ChooseManagersPnl);
    mCG->setFrameShape(QFrame::NoFrame);

    auto* choose = new QVBoxLayout(ChooseManagersPnl);
    choose->setContentsMargins(0, 0, 0, 0);
    choose->setSpacing(0);
    choose->addWidget(mCG, 1);
    choose->addWidget(AcceptBtn);
    AcceptBtn->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    // "Менеджеры" takes whatever width the fixed buttons leave.
    auto* bar = new QHBoxLayout(BtnPnl);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    for (QToolButton* side : {ClearBtn, saveBtn, ExitBtn})
        side->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    ClearBtn1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(ClearBtn);
    bar->addWidget(saveBtn);
    bar->addWidget(ClearBtn1, 1);
    bar->addWidget(ExitBtn);

    // The switch panel shares the memo's cell, so when shown it covers the
    // whole area above the button bar.
    auto* client = new QGridLayout;
    client->setContentsMargins(0, 0, 0, 0);
    client->addWidget(loggerLb, 0, 0);
    client->addWidget(ChooseManagersPnl, 0, 0);
    ChooseManagersPnl->raise();
    ChooseManagersPnl->hide();

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addLayout(client, 1);
    form->addWidget(BtnPnl);

    connect(ClearBtn, &QToolButton::clicked, this, &TLogger::ClearBtnClick);
    connect(saveBtn, &QToolButton::clicked, this, &TLogger::saveBtnClick);
    connect(ClearBtn1, &QToolButton::clicked, this, &TLogger::ClearBtn1Click);
    connect(AcceptBtn, &QToolButton::clicked, this, &TLogger::AcceptBtnClick);
    connect(ExitBtn, &QToolButton::clicked, this, &TLogger::ExitBtnClick);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(screen->geometry().size());
    move(0, 0);
    hide();
}

void TLogger::BuildLook()
{
    QPalette pal = palette();
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        pal.setColor(role, kBackColor);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(role, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
}

QToolButton* TLogger::MakeButton(const QString& caption, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(caption);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    QFont font = button->font();
    font.setPixelSize(kButtonTextPixels);
    button->setFont(font);
    return button;
}

void TLogger::TakeEarlyLog(const QStringList& lines)
{
    if (lines.isEmpty()) {
        ClearMemo();
        return;
    }
    loggerLb->setPlainText(lines.join(QLatin1Char('\n')));
    memoEmpty_ = false;
}

void TLogger::AppendLine(const QString& line)
{
    if (LineCount() > kMaxLines)
        ClearMemo();
    if (!memoEmpty_ && loggerLb->document()->isEmpty()) {
        // The memo holds one empty line, which appendPlainText would reuse.
        QTextCursor cursor(loggerLb->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(line);
    } else {
        // Appends one block without re-laying out the rest of the document.
        loggerLb->appendPlainText(line);
    }
    memoEmpty_ = false;
}

int TLogger::LineCount() const
{
    return memoEmpty_ ? 0 : loggerLb->document()->blockCount();
}

QStringList TLogger::Lines() const
{
    QStringList lines;
    if (memoEmpty_)
        return lines;
    const QTextDocument* doc = loggerLb->document();
    lines.reserve(doc->blockCount());
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

void TLogger::ClearMemo()
{
    loggerLb->clear();
    memoEmpty_ = true;
}

void TLogger::ClearBtnClick() { ClearMemo(); }

QString TLogger::SaveFilePath() const
{
    // ISO date: a locale date with "/" in it would name a missing directory.
    const QString name = today_().toString(Qt::ISODate) + QStringLiteral(".log");
    return QDir(saveDir_.isEmpty() ? QDir::currentPath() : saveDir_).filePath(name);
}

bool TLogger::saveBtnClick()
{
    const QString path = SaveFilePath();
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        QByteArray text;
        for (const QString& line : Lines())
            text += line.toUtf8() + '\n';
        written = file.write(text) == text.size() && file.commit();
    }
    if (!written)
        AppendLine(QStringLiteral("Не удалось сохранить журнал %1: %2").arg(path, file.errorString()));
    return written;
}

void TLogger::ClearBtn1Click()
{
    ChooseManagersPnl->show();
    ChooseManagersPnl->raise();
    mCG->clear();
    if (!registry_)
        return;
    for (const QString& entry : registry_->NameTable()) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        auto* row = new QListWidgetItem(entry.left(eq), mCG);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        bool isNumber = false;
        const int slot = entry.mid(eq + 1).toInt(&isNumber);
        const TManager* manager = isNumber ? registry_->GetManager(slot) : nullptr;
        row->setCheckState(manager && manager->Debug() ? Qt::Checked : Qt::Unchecked);
    }
}

void TLogger::AcceptBtnClick()
{
    ChooseManagersPnl->hide();
    if (!registry_)
        return;
    for (int i = 0; i < mCG->count(); ++i) {
        const QListWidgetItem* row = mCG->item(i);
        if (TManager* manager = registry_->GetManager(registry_->SlotOf(row->text())))
            manager->SetDebug(row->checkState() == Qt::Checked);
    }
}

void TLogger::ExitBtnClick() { hide(); }

}  // namespace norva
