#pragma once

#include "core/aliase.h"
#include "core/clock.h"
#include "tiles/widget.h"

#include <QPointer>

#include <chrono>

namespace norva {

class tMsgWidget;

// The windows a tap on a message tile opens. None of them waits for the operator.
class IMsgTileWindows {
public:
    virtual ~IMsgTileWindows() = default;
    virtual void ShowSystemTest() = 0;
    virtual void ShowDisabling() = 0;
    virtual void ShowBlocking() = 0;
    // The event message window, which reads SelectedMsgWidget.
    virtual void ShowDetails() = 0;
};

// The message tile whose details were last asked for; null once that tile is gone.
extern QPointer<tMsgWidget> SelectedMsgWidget;

// What a message tile reaches beyond itself. No windows: a tap opens nothing.
struct TMsgTileServices {
    IMsgTileWindows* windows = nullptr;
    const IClock* clock = &TSteadyClock::Instance();
};

// One alarm or event message on the main screen: an icon tile in the event's
// colour that carries what is needed to sort, find, remove, report and open
// the message. A tap opens what the message's "callv" names.
class tMsgWidget : public Twidget {
    Q_OBJECT
public:
    enum class TClickAction { Details, SystemTest, None, Disabling, Blocking, Ignored };

    tMsgWidget(const QString& messageText, const QString& topCaption, const QString& bottomCaption,
               QIODevice* picture, TColor color, TColor textColor, QWidget* host, int left, int top, int size,
               int fontSize, const TAliase& params, int eventClass, const TMsgTileServices& services);

    // Background and caption colours only: the picture stays as it is.
    void SetWidgetColor(TColor color) override;
    // Text, both current captions and class; the zone and the parameters do not count.
    bool Matches(const QString& messageText, const QString& topCaption, const QString& bottomCaption,
                 int eventClass) const;

    // A repeated message in place of this one: texts, colours, parameters and
    // class; the picture and the arrival stay.
    void Renew(const QString& messageText, const QString& topCaption, const QString& bottomCaption, TColor color,
               TColor textColor, const TAliase& params, int eventClass);

    // The action "callv" chose; a tap while the tile is dragged does nothing.
    void Click() override;
    TClickAction ClickAction() const { return action_; }

    const QString& MessageText() const { return messageText_; }
    int EventClass() const { return eventClass_; }
    const TAliase& Params() const { return params_; }
    const QString& LoopNumberText() const { return loopNumber_; }
    // The neighbour panel whose zone event this is ("networkSender"), empty for the panel's own.
    const QString& Neighbour() const { return neighbour_; }
    // The event that made the message ("event_id").
    const QString& EventId() const { return eventId_; }
    std::chrono::steady_clock::time_point ArrivalTime() const { return arrival_; }

    QString SubId;
    QString LogText;
    QString ZoneText;
    QString ReportText;
    QString SoundText;
    int MsgIndex = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void TakeParams(const TAliase& params);
    void FitCaptionFonts(int fontSize);
    void LayoutWrappedCaptions();
    // Shrinks the caption's font until its wrapped text fits `band`; its height then.
    static int FitCaptionInBand(TCaptionLabel* label, int width, int band);
    static constexpr int kMinCaptionPixels = 8;

    QString messageText_;
    int eventClass_;
    TAliase params_;
    QString loopNumber_;
    QString neighbour_;
    QString eventId_;
    int fontSize_ = 0;
    std::chrono::steady_clock::time_point arrival_;
    TClickAction action_ = TClickAction::Details;
    TMsgTileServices services_;
    int captionMargin_ = 0;
    int sideMargin_ = 0;
};

// A tile's caption font height from its point size, as the screen's class
// library keeps it: negative, the character height in pixels at 96 DPI.
int FontHeightOfPoints(int points);

// A too-wide caption's font height: h - (h div k), k = text width div tile width.
// 0 stands for the default font.
int ShrunkFontHeight(int height, int textWidth, int tileWidth);

}  // namespace norva
