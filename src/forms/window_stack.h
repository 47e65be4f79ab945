#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>

class QWidget;

namespace norva {

// The panel's windows are full-screen children of one screen widget; the stack
// keeps their order and says which one is active (the top one showing).
//
// What is in front, the one rule: a higher layer is always above a lower one
// (Popup over Dialog over Window); within a layer the window shown last is on
// top; Show() is the only way forward, and when a window hides the one below
// becomes active again. Nothing here raises on focus loss. The event message
// window follows the same rule: opening a message shows it (so it comes
// forward within the Window layer, under any waiting dialog or the popup).
// A new alarm brings the main window forward within the Window layer unless
// the message window is the active one; a message window left open beneath
// comes forward again, as it was, from a tap on its tile.
//
// A return to the main screen that a window holding the front (the message
// window, a waiting dialog) keeps back is owed, not dropped: the stack keeps
// it and runs it once that window hides, whichever way it closed. A waiting
// dialog with a give-way, left untouched while an urgent return is owed to it,
// is ended by that give-way after `giveWayAfter`, so a forgotten dialog does
// not hide a new alarm.
class TWindowStack : public QObject {
    Q_OBJECT
public:
    enum class TLayer { Window, Dialog, Popup };

    static constexpr int kGiveWaySeconds = 30;

    explicit TWindowStack(QWidget* screen,
                          std::chrono::milliseconds giveWayAfter = std::chrono::seconds(kGiveWaySeconds));
    ~TWindowStack() override;

    QWidget* Screen() const { return screen_; }

    // Makes the window a full-screen child of the screen, hidden. Once per window.
    void Add(QWidget* window, TLayer layer = TLayer::Window);
    // Add, then `activate` runs when the window becomes active while `opened`
    // is false, which sets it; the window clears `opened` when it hides, so
    // being uncovered again does not run `activate` a second time.
    void AddActivatedOnce(QWidget* window, bool& opened, std::function<void()> activate);
    // Shows the window on top of its layer (bringing it forward when it shows already).
    void Show(QWidget* window);
    void Hide(QWidget* window);
    bool IsShowing(const QWidget* window) const;
    // The top window showing; null when none.
    QWidget* Active() const;
    bool IsActive(const QWidget* window) const { return window && Active() == window; }
    // The showing windows, bottom first, and the layer a window was added with
    // (Window for one never added).
    QList<QWidget*> Order() const;
    TLayer LayerOf(const QWidget* window) const;

    // The return to the main screen; what an owed return runs.
    void SetReturnToMain(std::function<void()> run) { returnToMain_ = std::move(run); }
    // The return could not run now because `holder` holds the front; it runs
    // once `holder` hides. `urgent`: the return would bring the main screen
    // forward, so a give-way of `holder` may end its wait. A window not
    // showing holds nothing.
    void OweReturn(QWidget* holder, bool urgent);
    bool ReturnOwed() const { return owed_; }
    QWidget* OwedTo() const { return owedTo_.data(); }
    // How a waiting window ends its wait as the operator's cancel would.
    void SetGiveWay(QWidget* window, std::function<void()> giveWay);
    std::chrono::milliseconds GiveWayAfter() const { return giveWayAfter_; }
    bool GiveWayRunning() const { return giveWayTimer_.isActive(); }

signals:
    // The window became the active one / stopped being it (hidden or covered).
    void Activated(QWidget* window);
    void Deactivated(QWidget* window);
    // A waiting window was ended by its give-way.
    void GaveWay(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TEntry {
        QPointer<QWidget> window;
        TLayer layer = TLayer::Window;
        std::function<void()> giveWay;
    };
    int IndexOf(const QWidget* window) const;
    void Restack();
    void Forget(QObject* window);
    void SettleOwedReturn();
    void RunOwedReturn();
    void UpdateGiveWay();
    void GiveWay();
    bool IsTouch(QObject* watched, const QEvent* event) const;

    QPointer<QWidget> screen_;
    QList<TEntry> known_;            // every window added
    QList<QPointer<QWidget>> order_;  // showing windows, bottom first
    QPointer<QWidget> active_;
    bool restacking_ = false;

    std::function<void()> returnToMain_;
    bool owed_ = false;
    QPointer<QWidget> owedTo_;
    bool owedUrgent_ = false;
    bool returnQueued_ = false;
    std::chrono::milliseconds giveWayAfter_;
    QTimer giveWayTimer_;
    bool watchingTouches_ = false;
};

}  // namespace norva
