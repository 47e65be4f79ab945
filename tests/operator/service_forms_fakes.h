#pragma once

#include "core/forms_services.h"
#include "core/manager.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace norva::test {
// Its own names: other fakes headers define classes of the same names.
inline namespace service_forms_fakes {

// The password dialog answering a scripted level at once, or later by Answer().
class TScriptedGate : public IAccessGate {
public:
    void AskLevel(std::function<void(int level)> done) override
    {
        ++asked;
        done_ = std::move(done);
        if (!hold)
            Answer(level);
    }
    bool IsWaiting() const override { return static_cast<bool>(done_); }
    bool TakeCancelFlag() override { return false; }
    void Answer(int answer)
    {
        auto done = std::move(done_);
        done_ = nullptr;
        if (done)
            done(answer);
    }

    int level = kCancelled;
    bool hold = false;
    int asked = 0;

private:
    std::function<void(int)> done_;
};

// The file chooser: answers at once with `path`, or holds the answer until Answer().
class TScriptedChooser : public IFileChooser {
public:
    void ChooseFile(const TFileChoice& choice, std::function<void(bool, const QString&)> done) override
    {
        choices << choice;
        done_ = std::move(done);
        if (!hold)
            Answer(chosen, path);
    }
    bool IsWaiting() const override { return static_cast<bool>(done_); }
    void Cancel() override { Answer(false, QString()); }
    void Answer(bool ok, const QString& answerPath)
    {
        auto done = std::move(done_);
        done_ = nullptr;
        if (done)
            done(ok, answerPath);
    }

    bool hold = false;
    bool chosen = true;
    QString path;
    QList<TFileChoice> choices;

private:
    std::function<void(bool, const QString&)> done_;
};

// Records the command lists; answers each command with the scripted exit code
// (0 when none), stopping after a failure when asked to.
class TRecordingWorker : public ICommandWorker {
public:
    void RunInOrder(const QList<QStringList>& commands, bool stopOnFailure,
                    std::function<void(const QList<TCommandResult>&)> done) override
    {
        QList<TCommandResult> results;
        for (const QStringList& argv : commands) {
            calls << argv;
            TCommandResult r;
            r.started = true;
            r.exitCode = exitCodes.value(calls.size() - 1, 0);
            results << r;
            if (stopOnFailure && r.exitCode != 0)
                break;
        }
        if (done)
            done(results);
    }

    void RunTask(std::function<void()> work, std::function<void()> done) override
    {
        if (work)
            work();
        if (done)
            done();
    }

    QList<QStringList> calls;
    QList<int> exitCodes;  // by the index of the call
};

class TRecordingPopup : public IInfoPopup {
public:
    void SetText(const QString& text) override { text_ = text; }
    void SetDuration(int) override {}
    void ShowPopup() override { shown << text_; }

    QStringList shown;

private:
    QString text_;
};

// Records what reaches its slot as "code:text".
class TRecordingManager : public TManager {
public:
    explicit TRecordingManager(TAliase* eventContext = nullptr, TLog* log = nullptr) : TManager(eventContext, log) {}
    bool HandleMessage(int code, const QString& text) override
    {
        messages << QStringLiteral("%1:%2").arg(code).arg(text);
        return true;
    }
    QStringList messages;
};

}  // namespace service_forms_fakes
}  // namespace norva::test
