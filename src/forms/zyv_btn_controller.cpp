/*
 * Shows one button per panel in a flow that wraps like text, above a bar with two page arrows, and
 * keeps the panel last pressed in Selected. Draw adds a button for each panel and then places them
 * through Relayout; a press stores the button's panel and reveals ApplyButton. Draw only adds, so
 * a caller rebuilding the list calls Clear before it. The buttons hold plain pointers to the
 * panels, which therefore have to live as long as the buttons can be pressed.
 */
#include "forms/zyv_btn_controller.h"

#include "core/global.h"
#include "operator/ppkp.h"
#include "tiles/tile_font.h"
#include "tiles/zyv_speed_button_ex.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace norva {

namespace {

// The page arrows: 0 previous greyed, 1 previous, 2 next greyed, 3 next,
// 4 previous pressed, 5 next pressed.
QPixmap Arrow(bool next, const QColor& color)
{
    QPixmap pixmap(128, 88);
    // A new pixmap has undefined contents, so it is cleared before the shape is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The previous arrow is the next one mirrored in the width of 128: x 30 becomes 98 and 100
    // becomes 28.
    const QPolygon shape = next ? QPolygon({QPoint(30, 10), QPoint(100, 44), QPoint(30, 78)})
                                : QPolygon({QPoint(98, 10), QPoint(28, 44), QPoint(98, 78)});
    p.drawPolygon(shape);
    return pixmap;
}

QFont ArialFont(int points, bool bold)
{
    QFont font = FontOfArial(points);
    font.setBold(bold);
    return font;
}

}  // namespace

void TFlowPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Relayout();
}

void TFlowPanel::Relayout()
{
    int x = kSpacing;
    int y = kSpacing;
    int rowHeight = 0;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // isHidden, unlike a test for visibility, is false for a child that was shown while the
        // panel itself is not on screen yet, so the layout is right before the first show.
        if (child->isHidden())
            continue;
        const QSize size = child->size();
        // Each child takes kSpacing on both sides, so a row of n buttons 480 wide needs a width of
        // n * (480 + 2 * kSpacing). The first test keeps a child wider than the panel from
        // wrapping at the start of a row, which would leave an empty gap above it.
        if (x > kSpacing && x + size.width() + kSpacing > width()) {
            x = kSpacing;
            y += rowHeight + 2 * kSpacing;
            rowHeight = 0;
        }
        child->move(x, y);
        x += size.width() + 2 * kSpacing;
        rowHeight = std::max(rowHeight, size.height());
    }
}

QList<QPixmap> TZyvBtnController::PageSwitcherPictures()
{
    const QColor grey(190, 190, 190);
    const QColor normal(0xB1, 0x8B, 0x78);
    const QColor pressed(0x78, 0x5B, 0x48);
    // The place in this list is the picture number passed to ShowArrow, so the order must hold.
    return {Arrow(false, grey), Arrow(false, normal), Arrow(true, grey),
            Arrow(true, normal), Arrow(false, pressed), Arrow(true, pressed)};
}

TZyvBtnController::TZyvBtnController(TGlobal& global, QWidget* host)
    : QObject(host), global_(global), pictures_(PageSwitcherPictures())
{
    main_ = new QFrame(host);
    main_->setFrameShape(QFrame::NoFrame);
    if (host) {
        if (!host->layout()) {
            auto* hostLayout = new QVBoxLayout(host);
            hostLayout->setContentsMargins(0, 0, 0, 0);
        }
        host->layout()->addWidget(main_);
    }
    auto* layout = new QVBoxLayout(main_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    flow_ = new TFlowPanel;
    layout->addWidget(flow_, 1);
    bottomBar_ = new QFrame;
    bottomBar_->setFrameShape(QFrame::NoFrame);
    bottomBar_->setFixedHeight(89);
    layout->addWidget(bottomBar_);
    auto* bar = new QHBoxLayout(bottomBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addStretch(1);
    prevArrow_ = new QLabel;
    nextArrow_ = new QLabel;
    // A QLabel has no pressed signal, so the arrows' mouse events are caught in eventFilter.
    for (QLabel* arrow : {prevArrow_, nextArrow_}) {
        arrow->setFixedSize(129, 89);
        arrow->installEventFilter(this);
    }
    bar->addWidget(prevArrow_);
    bar->addSpacing(14);
    bar->addWidget(nextArrow_);
    ShowArrow(prevArrow_, 0);
    ShowArrow(nextArrow_, 3);
}

TZyvBtnController::~TZyvBtnController()
{
    // Deleting a button also takes it off flow_, so the widget tree does not delete it a second
    // time.
    qDeleteAll(buttons_);
    buttons_.clear();
}

void TZyvBtnController::ShowArrow(QLabel* arrow, int picture)
{
    // value() gives an empty pixmap for a number outside the list, so the arrow would go blank.
    arrow->setPixmap(pictures_.value(picture));
    (arrow == prevArrow_ ? prevPicture_ : nextPicture_) = picture;
}

bool TZyvBtnController::eventFilter(QObject* watched, QEvent* event)
{
    const bool prev = watched == prevArrow_;
    if (prev || watched == nextArrow_) {
        QLabel* arrow = prev ? prevArrow_ : nextArrow_;
        // The arrows do not page yet: a press only shows itself.
        if (event->type() == QEvent::MouseButtonPress)
            ShowArrow(arrow, prev ? 4 : 5);
        else if (event->type() == QEvent::MouseButtonRelease)
            ShowArrow(arrow, prev ? (arrow->isEnabled() ? 1 : 0) : (arrow->isEnabled() ? 2 : 3));
    }
    return QObject::eventFilter(watched, event);
}

void TZyvBtnController::Draw(const std::vector<std::unique_ptr<Tppkp>>& panels)
{
    QList<Tppkp*> list;
    for (const auto& panel : panels)
        list << panel.get();
    Draw(list);
}

void TZyvBtnController::Draw(const QList<Tppkp*>& panels)
{
    Selected = nullptr;
    global_.Log(QStringLiteral(" Start drawing tmpPPKPlist cnt:") + QString::number(panels.size()));
    for (Tppkp* panel : panels) {
        if (panel)
            AddButton(panel);
    }
    flow_->Relayout();
}

void TZyvBtnController::AddButton(Tppkp* panel)
{
    auto* button = new TZyvSpeedButtonEx(flow_);
    // Relayout moves children but does not size them, so the size has to be set here.
    button->resize(480, 133);
    button->SetColor(QColor(37, 203, 85));
    button->SetShadowColorDark(QColor(0x80, 0x80, 0x80));
    button->SetShadowColorLight(QColor(0x80, 0x80, 0x80));
    button->SetShadowSize(1);
    button->SetShadowAngle(0);
    button->SetRoundSize(24);
    button->SetPushColorPercent(55);
    button->SetGroupIndex(1);
    button->SetBtnKind(TZyvBtnKind::bkDuoHor);
    button->SetBtnKindLeftSize(197);
    button->setFont(ArialFont(30, true));
    button->SetFontColor(Qt::white);
    button->setText(panel->PanelId);
    button->SetRightFont(ArialFont(18, false), QColor(120, 139, 177));
    button->SetRightAlignment(Qt::AlignHCenter);
    button->SetRightLayout(Qt::AlignVCenter);
    button->SetRightColor(Qt::white);
    button->SetRightCaption(panel->Title + u'\n' + panel->HostName);
    button->StatusText = QStringLiteral("norma");
    // ButtonPressed casts this back to Tppkp without a check, so nothing else may be stored here.
    button->DataObject = panel;
    connect(button, &TZyvSpeedButtonEx::pressed, this, [this, button] { ButtonPressed(button); });
    // A child made under a visible parent stays hidden until shown, and Relayout passes over
    // hidden ones.
    button->show();
    buttons_ << button;
}

void TZyvBtnController::ButtonPressed(TZyvSpeedButtonEx* button)
{
    auto* panel = static_cast<Tppkp*>(button->DataObject);
    if (!panel)
        return;
    if (Selected != panel)
        Selected = panel;
    if (ApplyButton)
        ApplyButton->setVisible(true);
}

void TZyvBtnController::Clear()
{
    global_.Log(QStringLiteral(" Start clear wlist cnt:") + QString::number(buttons_.size()));
    // Deletes at once, so Clear must not run from a button's own pressed signal, where the sender
    // is still in use.
    qDeleteAll(buttons_);
    buttons_.clear();
    global_.Log(QStringLiteral("pre finish clear wlist cnt:") + QString::number(buttons_.size()));
    global_.Log(QStringLiteral(" finish clear wlist cnt:") + QString::number(buttons_.size()));
    Selected = nullptr;  // its panel may go with the list that is rebuilt next
    if (ApplyButton)
        ApplyButton->setVisible(false);
}

}  // namespace norva
