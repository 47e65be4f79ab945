/*
 * Gathers log lines in pending_ and moves them to a read-only memo in batches: through one queued
 * call while the window is visible, or just before it is shown. Counting, reading and saving take
 * the memo and the waiting lines together, so the result does not depend on whether a flush has
 * run. memoEmpty_ tells a memo with no lines from one holding a single blank line, which the text
 * document cannot do. A second panel lists the registry's managers with check boxes and sets their
 * debug flags when accepted.
 */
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

// Calls `cut(start, length)` for each line the memo makes of an appended text:
// a line ends where QTextCursor::insertText starts a block; CR LF ends it once.
template <typename Cut>
void ForEachMemoLine(const QString& text, Cut cut)
{
    // For "a", CR, LF, "b" the pair is taken as one break: the cuts are (0, 1) and then (3, 1).
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype end = i;
        QChar ch = text.at(i);
        if (ch == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ch = text.at(++i);
        if (ch == u'\n' || ch == u'\r' || ch == QChar::ParagraphSeparator || ch == QChar(0xfdd0) ||
            ch == QChar(0xfdd1)) {
            cut(start, end - start);
            start = i + 1;
        }
    }
    // The rest is reported even when it is empty, so an empty text makes one line and "a" with a
    // line feed makes two.
    cut(start, text.size() - start);
}

QStringList MemoLinesOf(const QString& text)
{
    QStringList lines;
    ForEachMemoLine(text, [&](qsizetype start, qsizetype length) { lines << text.mid(start, length); });
    return lines;
}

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
    // Ignored takes the caption's width out of the layout, so the button simply fills the panel.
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
    // Both widgets lie in one cell, and the one on top is the one seen; the panel stays hidden
    // until asked for.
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

    // There may be no screen at all, and then the default size stays.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(screen->geometry().size());
    move(0, 0);
    hide();
}

// Child widgets inherit the form's palette, so the memo, the list and the buttons get these
// colours without being set one by one.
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

// Replaces everything held so far, waiting lines included.
void TLogger::TakeEarlyLog(const QStringList& lines)
{
    ClearMemo();
    // With no lines the memo must keep counting as empty; setting a blank text would make it one
    // line long.
    if (lines.isEmpty())
        return;
    loggerLb->setPlainText(lines.join(QLatin1Char('\n')));
    memoEmpty_ = false;
}

void TLogger::AppendLine(const QString& line)
{
    // Tested before the new line is added, so the count can pass the limit: at kMaxLines the next
    // line still goes in, and the one after it clears everything and starts afresh.
    if (LineCount() > kMaxLines)
        ClearMemo();
    pending_.append(line);
    // Counted now, as one text may hold several lines, so LineCount() is right before the memo has
    // seen them.
    ForEachMemoLine(line, [this](qsizetype, qsizetype) { ++pendingLines_; });
    // One queued call serves a whole burst. A hidden window queues none, since showing it flushes
    // what has gathered.
    if (isVisible() && !flushQueued_) {
        flushQueued_ = true;
        QMetaObject::invokeMethod(this, [this] { FlushPending(); }, Qt::QueuedConnection);
    }
}

void TLogger::FlushPending()
{
    // Reset even when nothing is waiting, or later lines would never queue another flush.
    flushQueued_ = false;
    if (pending_.isEmpty())
        return;
    // One append for the whole burst: the memo lays out and scrolls once.
    QString text = pending_.join(QLatin1Char('\n'));
    pending_.clear();
    pendingLines_ = 0;
    // The memo holds one empty line, which appendPlainText would reuse.
    if (!memoEmpty_ && loggerLb->document()->isEmpty())
        text.prepend(QLatin1Char('\n'));
    loggerLb->appendPlainText(text);
    memoEmpty_ = false;
}

// Before the memo is shown, so that it shows as if every line had come one by one.
void TLogger::setVisible(bool visible)
{
    if (visible)
        FlushPending();
    QWidget::setVisible(visible);
}

void TLogger::showEvent(QShowEvent* event)
{
    // A parent showing its children does not go through setVisible, so the flush is repeated here;
    // after an earlier flush it does nothing.
    FlushPending();
    QWidget::showEvent(event);
}

int TLogger::LineCount() const
{
    // An empty document still has one block, so blockCount() alone would report 1 for a cleared
    // memo.
    return (memoEmpty_ ? 0 : loggerLb->document()->blockCount()) + pendingLines_;
}

QStringList TLogger::Lines() const
{
    QStringList lines;
    if (!memoEmpty_) {
        const QTextDocument* doc = loggerLb->document();
        lines.reserve(doc->blockCount() + pendingLines_);
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
            lines << block.text();
    }
    // Waiting lines follow the memo's, which keeps the order of arrival, and are split by the same
    // rule, so the list is as long as LineCount() says.
    for (const QString& line : pending_)
        lines << MemoLinesOf(line);
    return lines;
}

// Waiting lines go too, or the next flush would bring them back. A flush already queued then finds
// nothing to do.
void TLogger::ClearMemo()
{
    loggerLb->clear();
    memoEmpty_ = true;
    pending_.clear();
    pendingLines_ = 0;
}

void TLogger::ClearBtnClick() { ClearMemo(); }

QString TLogger::SaveFilePath() const
{
    // ISO date: a locale date with "/" in it would name a missing directory.
    const QString name = today_().toString(Qt::ISODate) + QStringLiteral(".log");
    // With no directory set the current one is used. The name changes once a day, so a second save
    // on the same day replaces the first.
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
        // The file appears only on commit, so a short write leaves an earlier log in place.
        written = file.write(text) == text.size() && file.commit();
    }
    // The failure goes into the log itself, where the operator can read it.
    if (!written)
        AppendLine(QStringLiteral("Не удалось сохранить журнал %1: %2").arg(path, file.errorString()));
    return written;
}

// Rebuilds the list on each opening, so the boxes show the managers' present flags and drop
// choices that were not accepted.
void TLogger::ClearBtn1Click()
{
    ChooseManagersPnl->show();
    ChooseManagersPnl->raise();
    mCG->clear();
    if (!registry_)
        return;
    for (const QString& entry : registry_->NameTable()) {
        // An entry reads name=slot: "X=3" gives the name "X" and slot 3. A slot that is not a
        // number, or has no manager, gives an unchecked row.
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
        // The slot is looked up again by the row's name, and a row without a manager is passed
        // over.
        if (TManager* manager = registry_->GetManager(registry_->SlotOf(row->text())))
            manager->SetDebug(row->checkState() == Qt::Checked);
    }
}

void TLogger::ExitBtnClick() { hide(); }

}  // namespace norva
