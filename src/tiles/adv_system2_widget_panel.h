#pragma once

#include "tiles/widget_panel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QTabWidget;

namespace norva {

class TRegister;
class TRegisterList;
class TminimalBaseObject;

// Makes the tile of one register on a host, or null when the register has no
// tile kind. The register-tile factory in the program; tests pass their own.
using TRegisterTileMaker = std::function<QWidget*(QWidget* host, int width, int height, int fontSize, TRegister* reg)>;

// A scrolling column of register tiles for one register list; only the tiles
// in view are re-read from the hardware.
class TAdvSystem2WidgetPanel : public TWidgetPanel {
    Q_OBJECT
public:
    static constexpr int kMargin = 3;

    TAdvSystem2WidgetPanel(QWidget* host, int width, int height, int top, int left, int tileWidth, int tileHeight,
                           int fontSize, const TRegisterList& registers, const TRegisterTileMaker& maker);
    ~TAdvSystem2WidgetPanel() override;

    // Asks the hardware for the registers of the tiles in view, in list order.
    void RefreshVisible();
    bool IsTileVisible(const QWidget* tile) const;
    // At least 40 % of a 100 px tile in view, 4000 / h pixels in general.
    static bool InView(int viewTop, int viewBottom, int tileTop, int tileHeight, int lastHeight);
    QPoint NextRegisterTilePosition() const;
    void SetHost(QWidget* host);
    QWidget* Host() const;

    const QString& ListCaption() const { return caption_; }
    int ColumnPitch() const { return pitch_; }
    int RegisterTileCount() const { return int(tiles_.size()); }
    QWidget* RegisterTile(int index) const;
    TRegister* RegisterOf(int index) const;

private:
    struct TTile {
        QPointer<QWidget> tile;
        TRegister* reg = nullptr;
        QPointer<TminimalBaseObject> owner;  // the register lives as long as its owner
    };

    QString caption_;
    int pitch_ = 0;
    int rowHeight_ = 0;
    QList<TTile> tiles_;
};

// The full register page of a loop or device: a tab "Основные" with four
// columns (alarms, errors, data, commands) and a tab per visible sub-channel.
// The tabs are built one per queued step; Built() comes when all stand.
class tAdvSystem2ObjectToWidgetPanel : public QObject {
    Q_OBJECT
public:
    tAdvSystem2ObjectToWidgetPanel(QTabWidget* host, TminimalBaseObject* object, TRegisterTileMaker maker);
    ~tAdvSystem2ObjectToWidgetPanel() override;

    void TabShow(QWidget* sheet);
    bool Building() const { return building_; }
    int TabCount() const { return int(tabs_.size()); }
    QWidget* Tab(int index) const;
    QList<TAdvSystem2WidgetPanel*> Panels() const;
    QList<QLabel*> Headers() const;

signals:
    void Built();

private:
    struct TTabPlan {
        QString caption;
        QPointer<TminimalBaseObject> object;
    };
    void BuildTab(int index);

    QList<QPointer<QWidget>> tabs_;
    QList<TAdvSystem2WidgetPanel*> panels_;
    QList<QPointer<QLabel>> headers_;
    QPointer<TminimalBaseObject> object_;
    QPointer<QTabWidget> host_;
    TRegisterTileMaker maker_;
    QList<TTabPlan> plan_;
    int columnWidth_ = 0;
    int usable_ = 0;
    int unit_ = 0;
    int fontSize_ = 0;
    bool building_ = false;
};

// The panel whose visible tiles the system test's refresh re-reads; null once it goes.
TAdvSystem2WidgetPanel* ActiveRegisterPanel();
void SetActiveRegisterPanel(TAdvSystem2WidgetPanel* panel);

}  // namespace norva
