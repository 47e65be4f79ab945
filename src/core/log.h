#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace norva {

class TStderrEcho;

// What the log window offers the back end: its memo takes lines.
class ILogView {
public:
    virtual ~ILogView() = default;
    // Replaces the memo by the lines logged before the window existed.
    virtual void TakeEarlyLog(const QStringList& lines) = 0;
    virtual void AppendLine(const QString& line) = 0;
};

// Every log line of the panel passes here. Until a log window is attached the
// lines are kept in EarlyLog; each line can also be copied to stderr so a
// headless run can be followed. Lines logged from a worker thread are handed to
// the thread this object lives in (the GUI thread) and appended there, in order.
class TLog : public QObject {
    Q_OBJECT
public:
    explicit TLog(QObject* parent = nullptr);
    ~TLog() override;

    void Log(const QString& line);

    // The window takes over EarlyLog; from now on lines go to its memo.
    void AttachView(ILogView* view);
    void DetachView();
    ILogView* View() const { return view_; }

    const QStringList& EarlyLog() const { return earlyLog_; }

    // Every line is also handed to the echo, which copies it to stderr
    // without ever waiting for it; null (the default) keeps tests quiet.
    // The echo must outlive this log or be replaced by null first.
    void SetEcho(TStderrEcho* echo);

private:
    void Append(const QString& line);

    QStringList earlyLog_;
    ILogView* view_ = nullptr;
    TStderrEcho* echo_ = nullptr;
};

}  // namespace norva
