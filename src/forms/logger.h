#pragma once

#include "core/log.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QFrame;
class QListWidget;
class QPlainTextEdit;
class QToolButton;

namespace norva {

class TManagerDispatcher;

// The debug log window: a memo of log lines and the managers' debug switches.
// Created hidden at start-up; the main window's log button shows it.
class TLogger : public QWidget, public ILogView {
    Q_OBJECT
public:
    // Past this many lines the next line starts a fresh memo.
    static constexpr int kMaxLines = 500;

    // The registry may be null: the switch list then stays empty.
    explicit TLogger(TManagerDispatcher* registry, QWidget* parent = nullptr);

    void TakeEarlyLog(const QStringList& lines) override;
    // The line reaches the memo's text when the window is next shown, or at
    // the next turn of the event loop while it is shown: a burst of lines is
    // laid out once, and not at all while nobody looks.
    void AppendLine(const QString& line) override;
    void Log(const QString& line) { AppendLine(line); }

    // The memo's lines, oldest first, those still waiting included.
    QStringList Lines() const;
    int LineCount() const;
    // Puts the waiting lines into the memo's text now.
    void FlushPending();
    int PendingCount() const { return int(pending_.size()); }

    // Where a save goes; the process's current directory when empty.
    void SetSaveDir(const QString& dir) { saveDir_ = dir; }
    // The day that names a saved file; tests pin it.
    void SetDateSource(std::function<QDate()> today) { today_ = std::move(today); }
    QString SaveFilePath() const;

    // Components, in the form's order.
    QToolButton* ClearBtn1 = nullptr;
    QToolButton* AcceptBtn = nullptr;
    QPlainTextEdit* loggerLb = nullptr;
    QToolButton* saveBtn = nullptr;
    QFrame* BtnPnl = nullptr;
    QToolButton* ExitBtn = nullptr;
    QToolButton* ClearBtn = nullptr;
    QFrame* ChooseManagersPnl = nullptr;
    QListWidget* mCG = nullptr;

public slots:
    void ClearBtnClick();
    // Answers whether the file was written; a failure is logged into the memo.
    bool saveBtnClick();
    void ClearBtn1Click();
    void AcceptBtnClick();
    void ExitBtnClick();

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QToolButton* MakeButton(const QString& caption, QWidget* parent);
    void BuildLook();
    void ClearMemo();

    TManagerDispatcher* registry_;
    QString saveDir_;
    std::function<QDate()> today_;
    // QPlainTextEdit cannot tell an empty memo from one holding a single empty line.
    bool memoEmpty_ = true;
    // Appended lines not yet in the memo's text, and the memo lines they make.
    QStringList pending_;
    int pendingLines_ = 0;
    bool flushQueued_ = false;
};

}  // namespace norva
