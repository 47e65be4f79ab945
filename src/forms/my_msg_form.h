#pragma once

#include "core/notify_timer.h"

#include <QPixmap>
#include <QWidget>

#include <array>
#include <chrono>

class QLabel;

namespace norva {

// A small box in the middle of the screen: a status icon over one short text,
// gone again after its time. Not one of the stack's full-screen windows.
class Tmy_msgform : public QWidget {
    Q_OBJECT
public:
    enum TIcon { Warning = 0, Done = 1, Error = 2 };
    static constexpr int kWidth = 449;
    static constexpr int kHeight = 209;
    static constexpr std::chrono::milliseconds kDefaultTime{2000};

    explicit Tmy_msgform(QWidget* screen);
    ~Tmy_msgform() override;

    // Shows the text under icon `icon` (none outside 0 to 2) for `timeMs` milliseconds.
    void ShowMessage(const QString& text, int icon, int timeMs);

    QString Text() const;
    // The icon shown; null for none.
    QPixmap Icon() const;
    TNotifyTimer& Timer() { return timer_; }

private:
    QLabel* image1_;
    QLabel* label1_;
    std::array<QPixmap, 3> icons_;
    TNotifyTimer timer_;
};

}  // namespace norva
