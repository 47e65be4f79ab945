/*
 * Keeps a set of full-screen windows in one front-to-back order and tells listeners when the top
 * one changes. Show, Hide and the loss of a window edit order_ and then go through Restack, which
 * brings the widgets in line with the list, emits the signals and settles an owed return. An owed
 * return waits until its holder has left the list and then runs from a queued call. An urgent one
 * also times its holder's give-way while that window is on top. Windows must be added before they
 * can be shown.
 */
#include "forms/window_stack.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace norva {

TWindowStack::TWindowStack(QWidget* screen, std::chrono::milliseconds giveWayAfter)
    : QObject(screen), screen_(screen), giveWayAfter_(giveWayAfter)
{
    if (screen_)
        screen_->installEventFilter(this);
    giveWayTimer_.setSingleShot(true);
    connect(&giveWayTimer_, &QTimer::timeout, this, &TWindowStack::GiveWay);
}

TWindowStack::~TWindowStack()
{
    if (watchingTouches_ && qApp)
        qApp->removeEventFilter(this);
}

int TWindowStack::IndexOf(const QWidget* window) const
{
    for (int i = 0; i < known_.size(); ++i)
        if (known_[i].window == window)
            return i;
    return -1;
}

void TWindowStack::Add(QWidget* window, TLayer layer)
{
    // A second Add of the same window changes nothing, its layer included.
    if (!window || IndexOf(window) >= 0)
        return;
    known_.append({window, layer, {}});
    window->hide();
    if (screen_) {
        window->setParent(screen_);
        window->setGeometry(screen_->rect());
    }
    connect(window, &QObject::destroyed, this, [this](QObject* gone) { Forget(gone); });
}

void TWindowStack::AddActivatedOnce(QWidget* window, bool& opened, std::function<void()> activate)
{
    Add(window);
    // The window is the context here, so the connection ends with it. `opened` is held by
    // reference and has to live as long as the window does.
    connect(this, &TWindowStack::Activated, window,
            [window, &opened, activate = std::move(activate)](QWidget* active) {
                if (active != window || opened)
                    return;
                // Set before activate runs: if activate opens another window and this one becomes
                // active again meanwhile, the second signal finds `opened` true and stops.
                opened = true;
                activate();
            });
}

void TWindowStack::Show(QWidget* window)
{
    const int index = IndexOf(window);
    if (index < 0)
        return;
    order_.removeAll(QPointer<QWidget>(window));
    // On top of its own layer, below any window of a higher layer.
    const TLayer layer = known_[index].layer;
    // Walks down from the top past windows of a higher layer. With main, dialog and popup in the
    // list, showing another Window-layer window starts at 3, passes popup and dialog, stops at 1
    // and inserts there: main, new, dialog, popup.
    int at = order_.size();
    while (at > 0) {
        const int below = IndexOf(order_[at - 1]);
        if (below >= 0 && known_[below].layer <= layer)
            break;
        --at;
    }
    order_.insert(at, window);
    Restack();
}

void TWindowStack::Hide(QWidget* window)
{
    if (!order_.removeAll(QPointer<QWidget>(window)))
        return;
    Restack();
}

void TWindowStack::SetGiveWay(QWidget* window, std::function<void()> giveWay)
{
    const int index = IndexOf(window);
    if (index >= 0)
        known_[index].giveWay = std::move(giveWay);
}

void TWindowStack::OweReturn(QWidget* holder, bool urgent)
{
    if (!holder || !IsShowing(holder))
        return;
    // One debt is kept at a time: a later call replaces the holder and the urgency.
    owed_ = true;
    owedTo_ = holder;
    owedUrgent_ = urgent;
    UpdateGiveWay();
}

// The holder hid (or went): the return runs after the turn that hid it, so
// the closing window's caller has answered first and a window it opens next
// holds the return in turn.
void TWindowStack::SettleOwedReturn()
{
    if (!owed_)
        return;
    if (owedTo_ && IsShowing(owedTo_)) {
        UpdateGiveWay();
        return;
    }
    UpdateGiveWay();
    // Several passes may come here before the event loop turns; the flag keeps them to one queued
    // call.
    if (returnQueued_)
        return;
    returnQueued_ = true;
    QTimer::singleShot(0, this, &TWindowStack::RunOwedReturn);
}

void TWindowStack::RunOwedReturn()
{
    returnQueued_ = false;
    // Checked again, as a window opened since the call was queued may have become the holder; the
    // debt then stays until that one hides.
    if (!owed_ || (owedTo_ && IsShowing(owedTo_)))
        return;
    // Cleared before the call, so an OweReturn made inside returnToMain_ is kept as a new debt.
    owed_ = false;
    owedTo_ = nullptr;
    UpdateGiveWay();
    if (returnToMain_)
        returnToMain_();
}

void TWindowStack::UpdateGiveWay()
{
    const int index = owed_ && owedUrgent_ && owedTo_ && Active() == owedTo_ ? IndexOf(owedTo_) : -1;
    const bool run = index >= 0 && static_cast<bool>(known_[index].giveWay);
    // A running timer is left alone, so owing again to the same holder does not lengthen the wait.
    // A holder that gets covered stops it, and has the full time again once uncovered.
    if (run && !giveWayTimer_.isActive())
        giveWayTimer_.start(giveWayAfter_);
    else if (!run)
        giveWayTimer_.stop();
    // A filter on qApp sees the events of the whole application, so it is installed just while a
    // give-way is pending.
    if (run != watchingTouches_ && qApp) {
        watchingTouches_ = run;
        if (run)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }
}

void TWindowStack::GiveWay()
{
    QWidget* holder = owedTo_.data();
    const int index = IndexOf(holder);
    if (index < 0 || !owed_ || !owedUrgent_ || Active() != holder || !known_[index].giveWay)
        return;
    emit GaveWay(holder);
    // A copy: the give-way hides the window, which may change the entries.
    const std::function<void()> giveWay = known_[index].giveWay;
    giveWay();
}

bool TWindowStack::IsTouch(QObject* watched, const QEvent* event) const
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::KeyPress:
        break;
    default:
        return false;
    }
    const QWidget* top = Active();
    const auto* widget = qobject_cast<const QWidget*>(watched);
    return top && widget && (widget == top || top->isAncestorOf(widget));
}

bool TWindowStack::IsShowing(const QWidget* window) const
{
    return std::any_of(order_.begin(), order_.end(), [window](const QPointer<QWidget>& w) { return w == window; });
}

TWindowStack::TLayer TWindowStack::LayerOf(const QWidget* window) const
{
    const int index = IndexOf(window);
    return index < 0 ? TLayer::Window : known_[index].layer;
}

QWidget* TWindowStack::Active() const
{
    return order_.isEmpty() ? nullptr : order_.last().data();
}

QList<QWidget*> TWindowStack::Order() const
{
    QList<QWidget*> windows;
    for (const QPointer<QWidget>& window : order_)
        if (window)
            windows << window.data();
    return windows;
}

void TWindowStack::Forget(QObject* window)
{
    // A widget signals its end before its guards are cleared: compare the address.
    const auto gone = [window](const QWidget* w) { return !w || static_cast<const QObject*>(w) == window; };
    known_.erase(std::remove_if(known_.begin(), known_.end(), [&](const TEntry& e) { return gone(e.window); }),
                 known_.end());
    order_.erase(std::remove_if(order_.begin(), order_.end(), [&](const QPointer<QWidget>& w) { return gone(w); }),
                 order_.end());
    // Without this, Restack would emit Deactivated with a widget that is being destroyed.
    if (gone(active_))
        active_ = nullptr;
    Restack();
}

void TWindowStack::Restack()
{
    if (restacking_)
        return;
    restacking_ = true;
    order_.removeAll(QPointer<QWidget>());
    for (const TEntry& entry : known_)
        if (entry.window && !IsShowing(entry.window))
            entry.window->hide();
    for (const QPointer<QWidget>& window : order_) {
        if (screen_)
            window->setGeometry(screen_->rect());
        window->show();
        window->raise();
    }
    QWidget* top = Active();
    if (top && !top->isAncestorOf(top->focusWidget()))
        top->setFocus(Qt::OtherFocusReason);
    restacking_ = false;
    if (top != active_) {
        // restacking_ is false by now, so a slot may call Show or Hide and get a full pass of its
        // own. If that happens in Deactivated and changes the front, active_ no longer equals top
        // and the outdated Activated is left out.
        QPointer<QWidget> previous = active_;
        active_ = top;
        // Deactivation first, as a window that loses the front learns it
        // before the new one starts its work.
        if (previous)
            emit Deactivated(previous);
        if (top && active_ == top)
            emit Activated(top);
    }
    SettleOwedReturn();
}

bool TWindowStack::eventFilter(QObject* watched, QEvent* event)
{
    // The operator is at the dialog: it keeps the front for a while more.
    if (watchingTouches_ && giveWayTimer_.isActive() && IsTouch(watched, event))
        giveWayTimer_.start(giveWayAfter_);
    // Only showing windows are resized; Restack gives a hidden one the screen's size when it is
    // next shown.
    if (watched == screen_ && event->type() == QEvent::Resize)
        for (const QPointer<QWidget>& window : order_)
            if (window)
                window->setGeometry(screen_->rect());
    return QObject::eventFilter(watched, event);
}

}  // namespace norva
