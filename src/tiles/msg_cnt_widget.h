#pragma once

#include "core/tiles_services.h"

#include <QFrame>

class QLabel;

namespace norva {

class IMsgManager;
class IPanelOutputs;

// A counter tile: an event class's name on its colour over the number of its
// messages on screen. A changed count switches the class's LED and relay; a
// tap lists the class's messages.
class tMsgCntWidget : public QFrame {
    Q_OBJECT
public:
    // Class 0 counts every message.
    tMsgCntWidget(QWidget* host, const QString& caption, const QString& valueText, TColor captionColor,
                  TColor valueColor, int left, int top, int height, int width, int fontHeight, int eventClass,
                  IPanelOutputs* outputs, IMsgManager* messages);

    void SetValue(const QString& text);
    QString Value() const;
    bool Matches(const QString& caption, int eventClass) const;
    void SetCaption(const QString& text);
    QString Caption() const;
    int EventClass() const { return eventClass_; }
    QLabel* CaptionPart() const { return captionPart_; }
    QLabel* ValuePart() const { return valuePart_; }

    void Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SwitchOutputs(int count);

    int eventClass_;
    QLabel* captionPart_;
    QLabel* valuePart_;
    IPanelOutputs* outputs_;
    IMsgManager* messages_;
    bool pressed_ = false;
};

}  // namespace norva
