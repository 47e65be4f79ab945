#pragma once

// Fakes of the services the configuration screen and the file chooser use.

#include "core/command_runner.h"
#include "core/forms_services.h"
#include "operator/inline_worker.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace norva::test {
// Its own names: other fakes headers define classes of the same names.
inline namespace update_po_fakes {

// The info popup as a list of what it was given.
class TUpdateRecordingPopup : public IInfoPopup {
public:
    void SetText(const QString& text) override { text_ = text; }
    void SetDuration(int seconds) override { duration_ = seconds; }
    void ShowPopup() override
    {
        shown << text_;
        durations << duration_;
        duration_ = 0;
    }
    QStringList shown;
    QList<int> durations;  // 0: the popup's own duration

private:
    QString text_;
    int duration_ = 0;
};

// The password dialog answering a set level at once.
class TUpdateScriptedGate : public IAccessGate {
public:
    void AskLevel(std::function<void(int)> done) override
    {
        ++asked;
        cancelled_ = level == kCancelled;
        done(level);
    }
    bool IsWaiting() const override { return false; }
    bool TakeCancelFlag() override { return std::exchange(cancelled_, false); }
    int level = 2;
    int asked = 0;

private:
    bool cancelled_ = false;
};

// A chooser that keeps the request and answers when the test says.
class TUpdateScriptedChooser : public IFileChooser {
public:
    void ChooseFile(const TFileChoice& choice, std::function<void(bool, const QString&)> done) override
    {
        requests << choice;
        done_ = std::move(done);
    }
    bool IsWaiting() const override { return static_cast<bool>(done_); }
    void Cancel() override { Answer(false, QString()); }
    void Answer(bool chosen, const QString& path)
    {
        auto done = std::move(done_);
        done_ = nullptr;
        if (done)
            done(chosen, path);
    }
    QList<TFileChoice> requests;

private:
    std::function<void(bool, const QString&)> done_;
};

// The exit hook records the moment it ran.
class TRecordingExit : public IProgramExit {
public:
    void ExitProgram() override
    {
        ++calls;
        if (onExit)
            onExit();
    }
    int calls = 0;
    std::function<void()> onExit;
};

}  // namespace update_po_fakes
}  // namespace norva::test
