#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QWidget;

namespace norva {

class TLog;

// A test hook, present only when the program is started with
// "--screen-grab=FILE": every SIGUSR1 writes the main screen's picture to
// FILE as a PNG (whole, by rename) and logs a numbered line.
class TScreenGrabHook : public QObject {
    Q_OBJECT
public:
    static inline const QString kOption = QStringLiteral("--screen-grab");

    // Takes "--screen-grab=FILE" or "--screen-grab FILE" out of the
    // arguments; the file, empty when the option is absent.
    static QString TakeOption(QStringList* arguments);

    TScreenGrabHook(QWidget* screen, QString path, TLog* log);
    ~TScreenGrabHook() override;

    // Writes the picture now; false when it could not be written.
    bool Grab();
    int GrabCount() const { return count_; }

private:
    QPointer<QWidget> screen_;
    QString path_;
    TLog* log_;
    QSocketNotifier* notifier_ = nullptr;
    int count_ = 0;
};

}  // namespace norva
