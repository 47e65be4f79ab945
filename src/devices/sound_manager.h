#pragma once

#include "core/device_services.h"
#include "core/manager.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace norva {

class TGlobal;

// The bytes of lines for the speech pipe: each text as UTF-8 and a line feed.
// Line breaks inside a text become blanks, so that one text stays one line
// and cannot smuggle a control line ("break", "reset") into the pipe.
QByteArray SpeechPipeBytes(const QStringList& lines);

// Feeds the outside speech process, slot 4 ("Sound_manager"): text lines
// written into the named pipe "/norva/soundpipe", which the speech process
// creates. The pipe is opened without blocking for every message: while no
// speech process reads it, or while it is full, the lines are dropped and the
// GUI thread goes on.
class TSoundManager : public TManager {
public:
    static constexpr std::uint32_t kSoundOffPanelColor = 0x008000;  // green

    // Writes "reset" when the pipe is there.
    explicit TSoundManager(TGlobal& global);

    // Codes: TSoundCode. Every code but Break and Reset is announced to the
    // upper level. False, and nothing done at all, when the pipe is missing.
    bool HandleMessage(int code, const QString& text) override;

    // Starts the current message's announcement again.
    void ReplayCurrent();
    void Reset();

    bool PipeExists() const;
    QString PipePath() const;

private:
    // The sound-off LED goes out and its button turns green: sound is on again.
    void SoundOn();
    QString CurrentSoundText() const;
    void Announce(const QString& text);
    void WriteLines(const QStringList& lines);
    void NoteWritten();
    void NoteDropped(const QString& why);

    TGlobal& global_;
    QString lastFailure_;  // logged once until a write succeeds or the reason changes
};

}  // namespace norva
