#include "forms/window_stack.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace norva {

TWindowStack::TWindowStack(QWidget* screen) : QObject(screen), screen_(screen)
{
    if (screen_)
        screen_->installEventFilter(this);
}

TWindowStack::~TWindowStack() = default;

int TWindowStack::IndexOf(const QWidget* window) const
{
    for (int i = 0; i < known_.size(); ++i)
        if (known_[i].window == window)
            return i;
    return -1;
}

void TWindowStack::Add(QWidget* window, TLayer layer)
{
    if (!window || IndexOf(window) >= 0)
        return;
    known_.append({window, layer});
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
    connect(this, &TWindowStack::Activated, window,
            [window, &opened, activate = std::move(activate)](QWidget* active) {
                if (active != window || opened)
                    return;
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
    if (top == active_)
        return;
    QPointer<QWidget> previous = active_;
    active_ = top;
    // Deactivation first, as a window that loses the front learns it before
    // the new one starts its work.
    if (previous)
        emit Deactivated(previous);
    if (top && active_ == top)
        emit Activated(top);
}

bool TWindowStack::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == screen_ && event->type() == QEvent::Resize)
        for (const QPointer<QWidget>& window : order_)
            if (window)
                window->setGeometry(screen_->rect());
    return QObject::eventFilter(watched, event);
}

}  // namespace norva
