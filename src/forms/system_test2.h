#pragma once

#include "core/forms_services.h"
#include "core/notify_timer.h"
#include "tiles/adv_system2_widget_panel.h"
#include "tiles/floor.h"
#include "tiles/system2_window.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTabWidget;

namespace norva {

class TGlobal;
class TShleyfManager;
class TWindowStack;
class TminimalBaseObject;
class Tsystem2ShAuWidgetsController;

// The type and status names by code; other codes give "Неизвестно".
QString DeviceTypeName(std::uint8_t code);
QString DeviceStatusName(std::uint8_t code);

// The system test window: a page of tiles per loop on the left, the selected
// loop or device on the right with live tiles of its data registers, its full
// register page and its place on the floor plan. Everything it shows of an
// object is dropped when the object goes.
class Tsystem_test2 : public QWidget, public ISystemTest, public ISystem2Window, public IFloorTapTarget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 3000;
    static constexpr int kReadyMs = 1000;

    Tsystem_test2(TGlobal& global, const TOperatorServices& operators, TWindowStack* stack,
                  TRegisterTileMaker tileMaker);
    ~Tsystem_test2() override;

    // ISystemTest
    void AddLoopPage(TNewShleyf* loop) override;
    void AddLoopDevices(std::uint8_t systemId, std::uint8_t channel) override;
    void RemoveLoopTiles(const QString& loopNumber) override;
    void FreeAllLoopPages() override;

    // ISystem2Window
    void ShowObjectRegisters(TminimalBaseObject* object) override;
    void SetShowDevOnFloorEnabled(bool on) override;
    void SetLoopButtonVisible(int number, bool visible) override;
    void SetChosenLoopCaption(const QString& caption) override;

    // IFloorTapTarget
    bool FloorTapsAccepted() const override;
    void FloorDeviceTapped(TADevice* device) override;

    // Builds every loop's page, one device per queued step, then shows the
    // first loop with tiles and hides the main window's loading overlay.
    void BuildAllLoopPages();
    bool Building() const { return building_; }

    // Handlers.
    void FormActivate();
    void FormDeactivate();
    void ShReadyTmrTimer();
    void RefreshTick();
    void CancelAskBtnClick();
    void ChooseBtnClick();
    void LoopButtonClick(int number);
    void ShowDevOnFloorClick();
    void AdvShowMenuClick();
    void advCloseBtnClick();
    void Image1Click();
    void Image2Click();
    void ExitBtnClick();

    TNotifyTimer& RefreshTimer() { return refresh_timer_; }
    TNotifyTimer& ReadyTimer() { return ShReadyTmr_; }
    Tsystem2ShAuWidgetsController* TileController() const { return controller_.get(); }
    TminimalBaseObject* SelectedObject() const { return selected_.data(); }
    TAdvSystem2WidgetPanel* RegisterPanel() const { return registerPanel_; }
    tAdvSystem2ObjectToWidgetPanel* AdvancedTabs() const { return advancedTabs_; }
    Tfloor* ShownFloor() const { return shownFloor_.data(); }

    // Components, named as the operator's screen has them.
    QWidget* ShleyfWidgetPlaceHolderPnl = nullptr;
    QWidget* adwTargetPnl = nullptr;
    QPushButton* CancelAskBtn = nullptr;
    QPushButton* ChoosenSHbtn = nullptr;
    QPushButton* ChooseBtn = nullptr;
    QPushButton* ShowDevOnFloor = nullptr;
    QLabel* SenAdrLbl = nullptr;
    QLabel* SensTypeLabel = nullptr;
    QLabel* ZoneLbl_ = nullptr;
    QLabel* StatusLbl = nullptr;
    QPushButton* AdvShowMenu = nullptr;
    QPushButton* ExitBtn = nullptr;
    QGroupBox* ChooseShPnl = nullptr;
    QPushButton* sh_selectButton[11] = {};  // 1 .. 10, then "<"
    QWidget* devOnFloorPnl = nullptr;
    QScrollArea* devOnFloorScbox = nullptr;
    // "Скрыть план" over the plan, where ShowDevOnFloor stands beneath it.
    QPushButton* HideFloorBtn = nullptr;
    QWidget* handedPnl = nullptr;
    QWidget* AdvancedPnl = nullptr;
    QLabel* AdvDeviceNameLbl = nullptr;
    QPushButton* Image1 = nullptr;
    QPushButton* Image2 = nullptr;
    QLabel* AdvSubNameLbl = nullptr;
    QTabWidget* AdvRegisterTargetPageControl = nullptr;
    QPushButton* advCloseBtn = nullptr;
    QLabel* PPwaitPnl = nullptr;

protected:
    void hideEvent(QHideEvent* event) override;

signals:
    void PagesBuilt();
    void AdvancedPageBuilt();

private:
    struct TBuildStep;
    void BuildControls();
    TShleyfManager* Loops() const;
    void RunBuild(quint64 pass);
    void QueueDevices(TNewShleyf* loop, bool onlyMissing);
    void DropSelection();
    void HideFloor();
    void FreeRegisterPanel();
    void FreeAdvancedTabs();
    void SetLeaveFlag(bool on);
    bool LeaveFlag() const;
    void StartRefresh();

    TGlobal& global_;
    const TOperatorServices& operators_;
    QPointer<TWindowStack> stack_;
    TRegisterTileMaker tileMaker_;
    std::unique_ptr<Tsystem2ShAuWidgetsController> controller_;
    QPointer<TminimalBaseObject> selected_;
    QMetaObject::Connection selectedGone_;
    TAdvSystem2WidgetPanel* registerPanel_ = nullptr;
    tAdvSystem2ObjectToWidgetPanel* advancedTabs_ = nullptr;
    QPointer<Tfloor> shownFloor_;
    TNotifyTimer refresh_timer_;
    TNotifyTimer ShReadyTmr_;
    std::vector<TBuildStep> steps_;
    std::size_t nextStep_ = 0;
    quint64 buildPass_ = 0;
    bool building_ = false;
    bool showFirstAfterBuild_ = false;
    bool hideLoadingAfterBuild_ = false;
    int floorTag_ = 0;
};

}  // namespace norva
