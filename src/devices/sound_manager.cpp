/*
 * Passes text lines to a speech process through a named pipe and keeps the sound-off LED and its
 * button in step. HandleMessage chooses the lines for a code, and WriteLines opens the pipe,
 * writes and closes it again for each call, so no descriptor is held between messages. A failed
 * write loses its lines and is logged through NoteDropped, which remembers the last reason to
 * avoid repeating itself.
 */
#include "devices/sound_manager.h"

#include "core/device_services.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "devices/fd_io.h"
#include "devices/led_manager.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace norva {
namespace {

const QString kPipe = QStringLiteral("/norva/soundpipe");
const QString kReset = QStringLiteral("reset");
const QString kBreak = QStringLiteral("break");
const QString kTopLevel = QStringLiteral("TopLevel");
const QString kSoundOffLed = QStringLiteral("LED_SOUNDOFF");

QString OneLine(QString text)
{
    // The pair goes first, so that a CR LF becomes one blank and not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// A speech process that closes the pipe between our open and write must not
// end the panel: SIGPIPE is held back in this thread for the write, and one
// that the write raised is taken away again.
class TSigpipeGuard {
public:
    TSigpipeGuard()
    {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was pending before the guard is not ours, so the destructor must leave it
        // pending.
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
    }
    ~TSigpipeGuard()
    {
        // The signal has to be taken while it is still blocked: restoring the mask first would
        // deliver it. The zero timeout makes this a poll, repeated only when another signal
        // interrupts it.
        if (raised_ && !alreadyPending_) {
            const timespec none{};
            while (sigtimedwait(&pipeSet_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    TSigpipeGuard(const TSigpipeGuard&) = delete;
    TSigpipeGuard& operator=(const TSigpipeGuard&) = delete;

    void NoteRaised() { raised_ = true; }

private:
    sigset_t pipeSet_;
    sigset_t old_;
    bool alreadyPending_ = false;
    bool raised_ = false;
};

// Writes every byte without waiting; on failure answers why.
bool WriteWithoutWaiting(int fd, const QByteArray& bytes, QString* why)
{
    TSigpipeGuard guard;
    const int error = WriteAllBytes(fd, bytes, 0);
    if (error == 0)
        return true;
    if (error == EAGAIN) {
        *why = QStringLiteral("канал переполнен");
    } else if (error == EPIPE) {
        // EPIPE comes with a SIGPIPE, which the guard's destructor removes as this function
        // returns.
        guard.NoteRaised();
        *why = QStringLiteral("процесс речи закрыл канал");
    } else {
        *why = qt_error_string(error);
    }
    return false;
}

}  // namespace

// Each list entry gives exactly one line: "reset" and "a\r\nb" become "reset\na b\n", and an empty
// text becomes a lone line feed.
QByteArray SpeechPipeBytes(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += OneLine(line).toUtf8();
        bytes += '\n';
    }
    return bytes;
}

TSoundManager::TSoundManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink), global_(global)
{
    Reset();
}

QString TSoundManager::PipePath() const { return global_.Paths.Map(kPipe); }

bool TSoundManager::PipeExists() const { return QFileInfo::exists(PipePath()); }

void TSoundManager::Reset()
{
    // Tested here because WriteLines would log a missing pipe as a failure.
    if (PipeExists())
        WriteLines({kReset});
}

bool TSoundManager::HandleMessage(int code, const QString& text)
{
    // A pipe that vanishes after this test only makes WriteLines drop its lines; the answer is
    // still true.
    if (!PipeExists())
        return false;
    ParseParams(text);
    switch (static_cast<TSoundCode>(code)) {
    case TSoundCode::Break:
        WriteLines({kBreak});
        break;
    case TSoundCode::SpeakTemplate:
        SoundOn();
        WriteLines({Param(u"soundMsgTemplate")});
        break;
    case TSoundCode::SpeakFirstMessage:
        // The tile already on screen speaks, not the template text that came along.
        SoundOn();
        // Both lines go through one opening of the pipe, so the text cannot be lost to a second
        // open that fails after the reset.
        WriteLines({kReset, CurrentSoundText()});
        break;
    case TSoundCode::SpeakText:
        SoundOn();
        // The whole message text is spoken as it came, not one of its parameters.
        WriteLines({text});
        break;
    case TSoundCode::Reset:
        WriteLines({kReset});
        SoundOn();
        break;
    default:
        break;
    }
    if (code != Code(TSoundCode::Break) && code != Code(TSoundCode::Reset))
        Announce(text);
    return true;
}

void TSoundManager::ReplayCurrent()
{
    // Unlike in HandleMessage, sound is switched on even when the pipe is missing.
    SoundOn();
    if (PipeExists())
        WriteLines({kReset, CurrentSoundText()});
}

void TSoundManager::SoundOn()
{
    // The dispatcher and the main form may each be null; the other half is still done.
    if (global_.ManagerDispatcher)
        global_.ManagerDispatcher->SendByIndex(TSlot::Led, Code(TLedCode::Off), kSoundOffLed);
    if (global_.MainForm)
        global_.MainForm->SetSoundOffPanelColor(kSoundOffPanelColor);
}

QString TSoundManager::CurrentSoundText() const
{
    auto* messages = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<IMsgManager>(TSlot::Msg) : nullptr;
    // Without a message manager the answer is "reset", so callers that write a reset first merely
    // send it twice and no text is spoken.
    return messages ? messages->GetSoundText() : kReset;
}

void TSoundManager::Announce(const QString& text)
{
    auto* udp = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<IUdpSender>(TSlot::Udp) : nullptr;
    if (udp)
        udp->SendTo(kTopLevel, QStringLiteral("request_a=sound_a;soundMsgTemplate=") + text + u';');
}

void TSoundManager::WriteLines(const QStringList& lines)
{
    const QByteArray native = QFile::encodeName(PipePath());
    // Never created here, and never waited for: without a reader the open fails
    // with ENXIO at once instead of stalling the GUI thread.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        NoteDropped(errno == ENXIO ? QStringLiteral("нет читающего процесса речи") : qt_error_string(errno));
        return;
    }
    QString why;
    const bool written = WriteWithoutWaiting(fd, SpeechPipeBytes(lines), &why);
    ::close(fd);
    if (written)
        NoteWritten();
    else
        NoteDropped(why);
}

void TSoundManager::NoteWritten() { lastFailure_.clear(); }

void TSoundManager::NoteDropped(const QString& why)
{
    // Only the latest reason is compared. Ten messages without a reader give one log line, a full
    // pipe after that gives a second, and a missing reader after that a third.
    if (why == lastFailure_)
        return;
    lastFailure_ = why;
    Log(QStringLiteral("Речевой канал %1: строки не переданы (%2)").arg(kPipe, why));
}

}  // namespace norva
