/*
 * Builds a fixed-size window that hosts the message tiles, the counter tiles and the initially
 * hidden all-events list, and lends these hosts to the message manager. The constructor lays them
 * out before registering them; the destructor takes links back before the widgets die. A tap
 * handled by the placeholder ends in Note, which writes one log line and opens nothing.
 */
#include "forms/main_stand_in.h"

#include "core/global.h"
#include "forms/all_events_panel.h"
#include "tiles/tile_color.h"

namespace norva {
namespace {

constexpr TColor kWindowColor = 4201217;

// The fill needs both parts: the palette supplies the colour, and autoFillBackground makes a plain
// child widget paint it instead of letting its parent show through.
void Paint(QWidget* widget, TColor color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    palette.setColor(QPalette::WindowText, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

void TMsgTileWindowsPlaceholder::Note(const QString& window)
{
    if (log_)
        log_->Log(QStringLiteral("Окно «%1» ещё не создано: нажатие на сообщение пропущено").arg(window));
}

void TMsgTileWindowsPlaceholder::ShowSystemTest() { Note(QStringLiteral("Состояние адресных устройств")); }

void TMsgTileWindowsPlaceholder::ShowDisabling() { Note(QStringLiteral("Отключение устройств")); }

void TMsgTileWindowsPlaceholder::ShowBlocking() { Note(QStringLiteral("Блокировки")); }

void TMsgTileWindowsPlaceholder::ShowDetails() { Note(QStringLiteral("Сообщение")); }

TMainStandIn::TMainStandIn(TGlobal& global, TMsgManager* messages)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      messages_(messages),
      windows_(&global.LogSink),
      msgTargetPnl_(new QWidget(this)),
      msgCntTargetPnl_(new QWidget(this)),
      allEventsPnl_(nullptr)
{
    setWindowTitle(QStringLiteral("Norva A UI"));
    setFixedSize(kWidth, kHeight);
    move(0, 0);
    Paint(this, kWindowColor);
    msgTargetPnl_->setGeometry(kMsgTargetPnl);
    msgCntTargetPnl_->setGeometry(kMsgCntTargetPnl);

    allEventsPnl_ = new TAllEventsPanel(this, messages_);
    allEventsPnl_->setGeometry(rect());
    Paint(allEventsPnl_, kWindowColor);
    allEventsPnl_->hide();

    if (messages_) {
        messages_->SetTileWindows(&windows_);
        // CreatePanel must come before CreateCounterPanel, which builds nothing while the manager
        // has no panel.
        messages_->CreatePanel(msgTargetPnl_, 5);
        messages_->SetAllEventsControls(allEventsPnl_, allEventsPnl_->AllEventsListBox(),
                                        allEventsPnl_->EventTypeLabel());
        messages_->CreateCounterPanel(msgCntTargetPnl_, 4);
        messages_->SetMainScreen(this);
    }
}

TMainStandIn::~TMainStandIn()
{
    if (messages_) {
        // These links go while windows_ and the hosts still exist: members die after this body,
        // and child widgets later still, in the QWidget base destructor.
        messages_->SetMainScreen(nullptr);
        messages_->SetTileWindows(nullptr);
        messages_->DropPanel();
    }
}

void TMainStandIn::setActive222()
{
    if (isHidden())
        show();
    raise();
    activateWindow();
}

}  // namespace norva
