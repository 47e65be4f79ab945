#include "core/log.h"

#include "core/stderr_echo.h"

#include <QThread>

namespace norva {

TLog::TLog(QObject* parent) : QObject(parent) {}

TLog::~TLog() { SetEcho(nullptr); }

void TLog::SetEcho(TStderrEcho* echo)
{
    if (echo_)
        echo_->SetLog(nullptr);
    echo_ = echo;
    if (echo_)
        echo_->SetLog(this);
}

void TLog::Log(const QString& line)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, line] { Append(line); }, Qt::QueuedConnection);
        return;
    }
    Append(line);
}

void TLog::Append(const QString& line)
{
    if (echo_)
        echo_->Post(line);
    if (view_)
        view_->AppendLine(line);
    else
        earlyLog_ << line;
}

void TLog::AttachView(ILogView* view)
{
    view_ = view;
    if (view_) {
        view_->TakeEarlyLog(earlyLog_);
        earlyLog_.clear();
    }
}

void TLog::DetachView() { view_ = nullptr; }

}  // namespace norva
