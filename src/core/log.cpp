#include "core/log.h"

#include "core/gui_hand_over.h"
#include "core/stderr_echo.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace norva {
namespace {

// Each log's hand-over for lines logged on worker threads, made on the log's
// own thread: unlike a queued Qt call, a thread sanitizer can follow it. Kept
// here, not in the log, so the log's header (in nearly every source) does not
// pull in the hand-over's.
struct TWorkerLines {
    std::mutex mutex;
    std::unordered_map<const TLog*, std::unique_ptr<TGuiHandOver>> byLog;  // guarded by mutex
};

TWorkerLines& WorkerLines()
{
    // Never destroyed: a log in a static object may outlive a static map.
    static auto* lines = new TWorkerLines;
    return *lines;
}

}  // namespace

TLog::TLog(QObject* parent) : QObject(parent)
{
    // Without an event loop in this thread nothing would ever run the hand-over.
    if (!QAbstractEventDispatcher::instance(thread()))
        return;
    auto handOver = std::make_unique<TGuiHandOver>();
    std::lock_guard lock(WorkerLines().mutex);
    WorkerLines().byLog[this] = std::move(handOver);
}

TLog::~TLog()
{
    std::unique_ptr<TGuiHandOver> handOver;
    {
        std::lock_guard lock(WorkerLines().mutex);
        if (const auto it = WorkerLines().byLog.find(this); it != WorkerLines().byLog.end()) {
            handOver = std::move(it->second);
            WorkerLines().byLog.erase(it);
        }
    }
    handOver.reset();
    SetEcho(nullptr);
}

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
    if (QThread::currentThread() == thread()) {
        Append(line);
        return;
    }
    {
        // Held while posting, so the log cannot drop its hand-over meanwhile.
        std::lock_guard lock(WorkerLines().mutex);
        const auto it = WorkerLines().byLog.find(this);
        if (it != WorkerLines().byLog.end() && it->second->Post([this, line] { Append(line); }))
            return;
    }
    // No hand-over (no event loop when the log was made, or no eventfd): Qt's
    // queued call still delivers the line.
    QMetaObject::invokeMethod(this, [this, line] { Append(line); }, Qt::QueuedConnection);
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
