#pragma once

#include <QObject>

class QSocketNotifier;

namespace norva {

// A reader of stdout or stderr that goes away (`norva 2>&1 | head`) must give
// the writer an error, not end the panel: SIGPIPE is ignored process-wide.
void IgnoreBrokenPipes();
// Opens /dev/null on `fd` when it is closed, so the next file the program
// opens cannot take its number and receive what is meant for it. True when
// it was closed.
bool KeepDescriptorOpen(int fd);

// Ends the main loop on SIGTERM and SIGINT, so a service stop or Ctrl+C shuts
// the panel down the same way as closing its window.
class TSignalQuit : public QObject {
    Q_OBJECT
public:
    explicit TSignalQuit(QObject* parent = nullptr);
    ~TSignalQuit() override;

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace norva
