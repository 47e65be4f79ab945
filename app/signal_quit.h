#pragma once

#include <QObject>

class QSocketNotifier;

namespace norva {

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
