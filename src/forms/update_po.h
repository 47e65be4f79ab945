#pragma once

#include "core/gui_hand_over.h"
#include "core/notify_timer.h"
#include "operator/ppkp_controller.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class QHideEvent;

namespace norva {

class IFileChooser;
class TConfigInstall;
class TGlobal;
struct TOperatorServices;
class TInstallSeam;
struct TInstallRequest;
struct TFileChoice;
class TWindowStack;
class TZyvBtnController;
class TZyvSpeedButton;
class TfastWithCacheDB;

// The service screen that installs a configuration from a removable medium
// and gives this node the identity of one of its panels, saves the running
// configuration, and installs a program update. Every input is checked
// before anything changes; the old database is kept in oldConfs/.
class TupdatePO : public QWidget {
    Q_OBJECT
public:
    TupdatePO(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack, QWidget* parent = nullptr);
    ~TupdatePO() override;

    // The main window taking the screen back: a cancelled choice is not
    // reported and the service panel's open dialog is cancelled.
    void Interrupt();
    bool UpdateInterrupted() const { return updateInterrupted_; }

    // The service panel's open dialog; the file chooser of the screen when none is set.
    void SetUpdateOpenDialog(IFileChooser* dialog) { updateOpenDialog_ = dialog; }
    void SetClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    // The file and runtime steps of an install; tests make one fail.
    void SetInstallSeam(std::shared_ptr<TInstallSeam> seam);
    // True from "Применить" or the archive's install until it ended.
    bool Installing() const { return applying_; }

    const QString& TmpConfigPath() const { return tmpConfigPath_; }
    TZyvBtnController* PanelChooser() const { return panelChooser_.get(); }
    tPpkpController* PanelList() const { return panelList_.get(); }
    QWidget* LeftPanel() const { return leftPanel; }
    TZyvSpeedButton* InstallNewConfBtn() const { return InstallNewConfBtn_; }
    TZyvSpeedButton* SaveOldCFGBtn() const { return SaveOldCFGBtn_; }
    TZyvSpeedButton* ApplyNewCFG1() const { return ApplyNewCFG1_; }
    TZyvSpeedButton* InstallNewFirmwareBtn() const { return installNewFirmwareBtn_; }
    TZyvSpeedButton* ApplyNewCFG() const { return ApplyNewCFG_; }
    TZyvSpeedButton* BackButton() const { return btnBackToZoneDetail; }
    QLabel* AppVerLbl() const { return AppVerLbl_; }
    QWidget* OldPanel() const { return OldPanel_; }
    QPushButton* LaunchUpdateBtn() const { return launchUpdateBtn; }
    QPushButton* NewConfBtnn() const { return newConfBtnn; }
    QPushButton* SetParamsBtn() const { return setParams; }
    QLabel* UpdateConfStatusLbl() const { return UpdateConfStatusLbl_; }
    TNotifyTimer& RestartTimer() { return restartTimer_; }
    // The update's zip check runs beside the GUI thread; true while it does.
    bool Checking() const { return checking_; }

    // The steps behind the buttons.
    void InstallNewConfBtnClick();
    void ApplyNewCFGClick();
    void ApplyNewCFG1Click();
    void SaveOldCFGBtnClick();
    void installNewFirmwareBtnClick();
    void btnBackToZoneDetailClick();
    void launchUpdateBtnClick();
    void newConfBtnnClick();
    void setParamsClick();
    void FormActivate();

    // The service panel's install once the file is chosen and the access
    // granted: the archive installed, then the program ends.
    void InstallArchive(const QString& path);
    // Installs a configuration archive into workingConf/ after keeping a dated
    // copy of it and of what it replaces in oldConfs/; `done` gets false when
    // it was refused or failed, with what was running put back.
    void ArchiveAndApplyConfig(const QString& path, std::function<void(bool installed)> done);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void BuildControls();
    // Runs `then` when the operator proves level 2; reports a refusal.
    void AccessCheck(std::function<void()> then, std::function<void()> refused = {});
    // Asks the chooser for a file; a cancel runs `cancelled` unless the main
    // window has taken the screen back. Both run only while this screen lives.
    void Choose(IFileChooser* chooser, const TFileChoice& choice, std::function<void()> cancelled,
                std::function<void(const QString& path)> then);
    // Asks the service panel's open dialog for a file, then for level 2.
    void ChooseThenCheckAccess(const TFileChoice& choice, std::function<void(const QString& path)> then);
    void ShowPanels(const QString& databasePath);
    void WireApplyButton();
    // Leaving the screen: the panel buttons, the chosen panel and a pending
    // apply go; answers of the earlier opening are dropped.
    void Leave();
    // Checks a database file on the worker (and copies it to `copyTo` when
    // set), then `then` on the GUI thread while the screen was not left.
    void CheckOffGui(const QString& path, const QString& copyTo, std::function<void(bool sound)> then);
    TInstallRequest Request(bool archive, const QString& source) const;
    // Prepare on the command worker, then `prepared` on the GUI thread.
    void RunInstall(const TInstallRequest& request, std::function<void(std::shared_ptr<TConfigInstall>)> prepared);
    void CommitApply(const std::shared_ptr<TConfigInstall>& install, const QString& applied);
    void InstallFailed(const TConfigInstall& install, const QString& applied);
    void StartUpdate(const QString& path);
    void UpdateChecked(const QString& path, bool readable, qint64 size, const QString& sha256, const QString& why);
    bool InstallAppUpdate(const QString& path);
    void StoreArchiveEvent(const QString& text);
    void ShowInfo(const QString& text);
    void ShowInfoFor(const QString& text, int seconds);
    IFileChooser* Chooser() const;
    IFileChooser* OpenDialog() const;
    QDateTime Now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

    TGlobal& global_;
    const TOperatorServices& operators_;
    TWindowStack& stack_;
    QString tmpConfigPath_;
    std::unique_ptr<TfastWithCacheDB> tmpConfigDB_;
    std::unique_ptr<tPpkpController> panelList_;
    std::unique_ptr<TZyvBtnController> panelChooser_;
    IFileChooser* updateOpenDialog_ = nullptr;
    bool updateInterrupted_ = false;
    bool applying_ = false;
    unsigned opening_ = 0;  // counts the times the screen was left
    std::shared_ptr<TInstallSeam> seam_;
    bool checking_ = false;
    std::function<QDateTime()> clock_;
    TNotifyTimer restartTimer_;
    std::thread checker_;
    TGuiHandOver checked_;  // hands the archive check's result from checker_ to the GUI thread

    QLabel* Label1 = nullptr;
    QWidget* leftPanel = nullptr;
    TZyvSpeedButton* InstallNewConfBtn_ = nullptr;
    TZyvSpeedButton* SaveOldCFGBtn_ = nullptr;
    TZyvSpeedButton* ApplyNewCFG1_ = nullptr;
    TZyvSpeedButton* installNewFirmwareBtn_ = nullptr;
    QWidget* newUpdatePnl = nullptr;
    QWidget* ChooseNorvaTgtPnl = nullptr;
    TZyvSpeedButton* ApplyNewCFG_ = nullptr;
    QWidget* BottomBtnPnl = nullptr;
    QLabel* AppVerLbl_ = nullptr;
    TZyvSpeedButton* btnBackToZoneDetail = nullptr;
    QWidget* OldPanel_ = nullptr;
    QWidget* ChooseOldConfigPnl = nullptr;
    QPushButton* launchUpdateBtn = nullptr;
    QPushButton* rebootBtn = nullptr;
    QPushButton* newConfBtnn = nullptr;
    QPushButton* RecoveryConfBtn = nullptr;
    QPushButton* setParams = nullptr;
    QLabel* UpdateConfStatusLbl_ = nullptr;
    QWidget* LoadPbGb = nullptr;
    QProgressBar* LoadPB = nullptr;
};

}  // namespace norva
