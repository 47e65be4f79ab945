#pragma once

#include "core/tiles_services.h"
#include "tiles/widget.h"

#include <QPointer>

namespace norva {

class IOperatorDialogs;
class IAccessGate;
class TGlobal;
class TNotifyTimer;

// What a loop tile reaches beyond its loop. Null members: no password gate
// means every password question is cancelled; no dialogs means "No".
struct TLoopTileServices {
    IAccessGate* passwordGate = nullptr;
    IOperatorDialogs* dialogs = nullptr;
    TGlobal* global = nullptr;  // registry (archive, loop and message managers) and the system test
};

// The loop tile: device count on top, status at the bottom, the loop number
// over the icon, all in the loop's colour. A short press switches the loop
// after a password; a press of two ticks or more, in auto-configuration,
// re-reads the loop after a confirmation.
class Tshleyfwidget : public Twidget, public IShleyfWidget {
    Q_OBJECT
public:
    static Tshleyfwidget* Create(const QString& topCaption, const QString& bottomCaption, const QString& loopNumber,
                                 QIODevice* picture, TColor color, TColor textColor, QWidget* host, int left, int top,
                                 int size, int fontSize, TNotifyTimer* pressTimer, const TLoopTileServices& services);

    // IWidget, as the loop sees its tile
    void SetTopCaption(const QString& text) override { Twidget::SetTopCaption(text); }
    void SetBottomCaption(const QString& text) override { Twidget::SetBottomCaption(text); }
    QString GetBottomCaption() const override { return Twidget::GetBottomCaption(); }
    TColor GetColor() const override { return Twidget::GetColor(); }
    void SetWidgetColor(TColor color) override;

    // IShleyfWidget
    void SetShleyf(IShleyfTileLoop* loop) override;
    IShleyfTileLoop* GetShleyf() const override;

    void SetChannelText(const QString& text);
    void SetSystemIdText(const QString& text);
    const QString& ChannelText() const { return channelText_; }
    const QString& SystemIdText() const { return systemIdText_; }
    int BottomFontSize() const { return BottomFontPoints(); }
    QLabel* NumberLabel() const { return numberLabel_; }

    void ToggleLoop();
    void ReinitLoop();

protected:
    void PointerDown(QPoint pos) override;
    void PointerMove(QPoint) override {}
    void PointerUp(QPoint pos, bool inside) override;

private:
    Tshleyfwidget(QWidget* host, const QString& topCaption, const QString& bottomCaption, int size,
                  TNotifyTimer* pressTimer, const TLoopTileServices& services);
    void ApplyToggle(int level);
    void ApplyReinit();
    void StoreArchiveRow(const QString& text) const;

    QString channelText_;
    QString systemIdText_;
    QLabel* numberLabel_ = nullptr;
    QPointer<TNotifyTimer> pressTimer_;
    TLoopTileServices services_;
    // The loop and, when it is a QObject, a watch on its life.
    IShleyfTileLoop* loop_ = nullptr;
    QPointer<QObject> loopGuard_;
    bool loopGuarded_ = false;
};

}  // namespace norva
