/*
 * The common base of register tiles: a titled frame that attaches itself to its register, reads
 * the widget parameters and turns mouse events into taps and panel drags. One event filter serves
 * both the tile and the parts given to WatchPointer, so a press, its moves and its release follow
 * the same path wherever they land. If the register goes first, ForgetRegister has to cut the
 * link, or the destructor would call into a dead register.
 */
#include "tiles/adv_widget.h"

#include "core/color_helper.h"
#include "core/global.h"
#include "model/minimal_base_object.h"
#include "model/register.h"
#include "tiles/tile_color.h"
#include "tiles/tile_font.h"
#include "tiles/widget_panel.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QMouseEvent>

namespace norva {

tAdvWidget::tAdvWidget(QWidget* host, int width, int height, int fontSize, TRegister* reg,
                       const TAdvWidgetServices& services)
    : QGroupBox(host), reg_(reg), services_(services), host_(host), fontSize_(fontSize)
{
    if (reg_) {
        reg_->AddTile(this);
        params_ = TAdvWidgetParams::Read(reg_->WidgetParams);
        setTitle(reg_->rus_name);
    }
    setFont(FontOfPoints(fontSize));
    setAlignment(Qt::AlignHCenter);
    // The parts stand below the caption in the frame.
    setContentsMargins(0, QFontMetrics(font()).height() + 3, 0, 0);
    resize(width, height);
    setAutoFillBackground(true);
    SetTileColor(kTileColor);
    installEventFilter(this);
    show();
}

tAdvWidget::~tAdvWidget()
{
    if (reg_)
        reg_->RemoveTile(this);
}

void tAdvWidget::ForgetRegister() { reg_ = nullptr; }

void tAdvWidget::RequestValue()
{
    if (reg_)
        reg_->Request();
}

void tAdvWidget::SetDragPanel(TWidgetPanel* panel) { dragPanel_ = panel; }

TColor tAdvWidget::Color() const { return FromQColor(palette().color(QPalette::Window)); }

void tAdvWidget::SetTileColor(TColor color)
{
    QPalette own = palette();
    own.setColor(QPalette::Window, ToQColor(color));
    own.setColor(QPalette::WindowText, ToQColor(ContrastColor(color)));
    setPalette(own);
}

void tAdvWidget::WatchPointer(QWidget* part) { part->installEventFilter(this); }

void tAdvWidget::Log(const QString& line) const
{
    if (services_.global)
        services_.global->Log(line);
}

bool tAdvWidget::eventFilter(QObject* watched, QEvent* event)
{
    auto* part = qobject_cast<QWidget*>(watched);
    const auto type = event->type();
    if (!part || (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
                  type != QEvent::MouseButtonRelease))
        return QGroupBox::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = part->mapTo(this, mouse->position().toPoint());
    // A button handles its own press and click; the tile only watches it.
    const bool button = qobject_cast<QAbstractButton*>(part) != nullptr;
    // With a drag panel, the left press and the moves of plain parts stop here; a button still
    // receives its own, so it can react to them.
    const bool eat = !button && dragPanel_;
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton)
            return false;
        pressed_ = true;
        if (dragPanel_)
            dragPanel_->HostMouseDown(this, pos);
        // Without a panel only a tile that acts on a tap keeps the pointer.
        return eat || (!button && WantsTaps());
    }
    if (type == QEvent::MouseMove) {
        if (pressed_ && dragPanel_)
            dragPanel_->HostMouseMove(this, pos);
        return eat;
    }
    if (mouse->button() != Qt::LeftButton || !pressed_)
        return false;
    pressed_ = false;
    const bool wasDragged = dragged_;
    // Tapped is virtual and may lead to the tile's deletion, so this pointer is tested before a
    // member is used again.
    QPointer<tAdvWidget> self(this);
    // A release outside the tile is no tap, and a button is left to its own click.
    if (!button && !wasDragged && rect().contains(pos))
        Tapped(part);
    if (!self)
        return true;
    if (dragPanel_)
        dragPanel_->HostMouseUp(this, pos);
    dragged_ = false;
    // Swallowing the release keeps a drag that began on a button from clicking it. The button does
    // not see that release, so its pressed state is reset by hand.
    if (button && wasDragged && EatsDraggedRelease(part)) {
        static_cast<QAbstractButton*>(part)->setDown(false);
        return true;
    }
    return !button;
}

}  // namespace norva
