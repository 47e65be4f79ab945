/*
 * Shows a heading over a list of messages and lets the operator walk and open them with four large
 * buttons. The constructor wires each button to its handler; the handlers keep no position of
 * their own and read the list's current row on each click. Opening passes that row to the message
 * manager, so list rows must stand in the order SelectionAt counts.
 */
#include "forms/all_events_panel.h"

#include "forms/msg_manager.h"
#include "tiles/tile_font.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace norva {
namespace {

QPushButton* PanelButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(FontOfHeight(40));
    button->setMinimumSize(300, 110);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

TAllEventsPanel::TAllEventsPanel(QWidget* parent, TMsgManager* messages)
    : QWidget(parent),
      messages_(messages),
      heading_(new QLabel(this)),
      list_(new QListWidget(this)),
      show_(PanelButton(QStringLiteral("Просмотр"), this)),
      up_(PanelButton(QStringLiteral("Вверх"), this)),
      down_(PanelButton(QStringLiteral("Вниз"), this)),
      close_(PanelButton(QStringLiteral("Выход"), this))
{
    // A child widget paints no background by default; without this the window behind would show
    // through.
    setAutoFillBackground(true);
    heading_->setFont(FontOfHeight(50));
    heading_->setAlignment(Qt::AlignCenter);
    list_->setFont(FontOfHeight(36));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {show_, up_, down_, close_})
        buttons->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    connect(show_, &QPushButton::clicked, this, &TAllEventsPanel::ShowEventClick);
    connect(up_, &QPushButton::clicked, this, &TAllEventsPanel::UpAllEventsClick);
    connect(down_, &QPushButton::clicked, this, &TAllEventsPanel::DownAllEventsClick);
    connect(close_, &QPushButton::clicked, this, &TAllEventsPanel::closeAllEventsClick);
}

void TAllEventsPanel::ShowEventClick()
{
    const int line = list_->currentRow();
    if (line < 0 || !messages_)
        return;
    if (tMsgWidget* tile = messages_->SelectionAt(line))
        tile->Click();
}

void TAllEventsPanel::UpAllEventsClick()
{
    // With no selection the row is -1, so nothing moves.
    const int line = list_->currentRow();
    if (list_->count() > 0 && line > 0)
        list_->setCurrentRow(line - 1);
}

void TAllEventsPanel::DownAllEventsClick()
{
    const int line = list_->currentRow();
    // In an empty list both sides are -1 and nothing moves. With three rows and no selection, -1
    // differs from 2, so row 0 gets selected.
    if (line != list_->count() - 1)
        list_->setCurrentRow(line + 1);
}

void TAllEventsPanel::closeAllEventsClick() { hide(); }

}  // namespace norva
