/*
 * Drives the operator's screen for replacing the panel's configuration or application. A button
 * passes an access check and a file choice in either order, or goes straight to the kept copy of a
 * configuration. The command worker checks or prepares the files, and a callback commits the
 * result and asks the program to exit; an application update is checked on its own thread and ends
 * in a service restart. Answers come back late, so callbacks hold a guarded pointer to the screen.
 * A counter of openings drops checks the operator has walked away from, and one flag keeps two
 * configuration installs from overlapping.
 */
#include "forms/update_po.h"

#include "install/config_install.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "devices/archive_manager.h"
#include "devices/udp_manager.h"
#include "forms/screen_leave.h"
#include "operator/update_po_files.h"
#include "forms/window_stack.h"
#include "tiles/tile_font.h"
#include "forms/zyv_btn_controller.h"
#include "model/shleyf_manager.h"
#include "tiles/zyv_speed_button.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <optional>

namespace norva {

using namespace update_po;

namespace {

// The trailing value is written blue first: B1, 8B, 78 there becomes red 0x78, green 0x8B, blue
// 0xB1 here.
const QColor kText(0x78, 0x8B, 0xB1);  // $B18B78

// Gives the install's notes as a tail for a log line. The separator leads, so notes "a" and "b"
// give "; a; b", and no notes add nothing.
QString NotesText(const TConfigInstall& install)
{
    return install.Notes().isEmpty() ? QString() : QStringLiteral("; ") + install.Notes().join(QStringLiteral("; "));
}

QFont Arial(int points) { return FontOfArial(points); }

TZyvSpeedButton* RoundButton(const QString& text, QWidget* parent, QRect geometry)
{
    auto* button = new TZyvSpeedButton(parent);
    button->setGeometry(geometry);
    button->setText(text);
    button->setFont(Arial(24));
    button->SetFontColor(kText);
    button->SetColor(Qt::white);
    button->SetRoundSize(80);
    button->SetShadowSize(2);
    button->SetShadowColorDark(kText);
    button->SetShadowColorLight(kText);
    // The fit comes last because it starts from the font and caption rectangle the button has
    // after the settings above. Changing the geometry or text later would need a new fit.
    button->setFont(FitWrappedCaption(button->font(), text, button->CaptionRect()));
    return button;
}

// The progress bar of the register write.
class TBarProgress : public IProgressBar {
public:
    explicit TBarProgress(QProgressBar* bar) : bar_(bar) {}
    void SetPosition(int position) override { if (bar_) bar_->setValue(position); }
    int Position() const override { return bar_ ? bar_->value() : 0; }
    void SetMaximum(int maximum) override { if (bar_) bar_->setMaximum(maximum); }
    int Maximum() const override { return bar_ ? bar_->maximum() : 0; }

private:
    // Guarded because the register write can outlast the screen that owns the bar. Once the bar is
    // deleted, the setters do nothing and the getters give 0.
    QPointer<QProgressBar> bar_;
};

}  // namespace

TupdatePO::TupdatePO(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack, QWidget* parent)
    : QWidget(parent),
      global_(global),
      operators_(operators),
      stack_(stack),
      restartTimer_(std::chrono::milliseconds(1000), this)
{
    // The folder name is appended directly, so AppDir must end with a separator: "/x/" gives
    // "/x/workingConf/tmpdb". The other paths built from AppDir in this class rely on the same
    // thing.
    tmpConfigPath_ = global_.AppDir + QStringLiteral("workingConf/tmpdb");
    // Held by shared pointer so that worker tasks can keep it alive after the screen is destroyed.
    seam_ = std::make_shared<TInstallSeam>(global_);
    BuildControls();
    // Must follow BuildControls, which creates ChooseNorvaTgtPnl. Until this line panelChooser_ is
    // null, and Leave checks for that.
    panelChooser_ = std::make_unique<TZyvBtnController>(global_, ChooseNorvaTgtPnl);
    setCursor(Qt::BlankCursor);
    stack_.Add(this);
    WhenLeft(stack_, this, [this] { Leave(); });
    connect(&stack_, &TWindowStack::Activated, this, [this](QWidget* window) {
        if (window == this)
            FormActivate();
    });
    // Second half of the application update. UpdateChecked leaves the copy result in Tag and
    // starts the timer, so the restart or the failure message comes about a second later.
    connect(&restartTimer_, &TNotifyTimer::Ticked, this, [this] {
        // Switched off first, which makes the repeating timer fire once per update.
        restartTimer_.SetEnabled(false);
        const bool copied = restartTimer_.Tag == 1;
        if (!copied) {
            ShowInfo(QStringLiteral("Не удачная попытка замены файла"));
            return;
        }
        if (!operators_.commandWorker) {
            global_.Log(QStringLiteral("Перезапуск после обновления не выполнен: нет исполнителя команд"));
            return;
        }
        operators_.commandWorker->RunInOrder({{"sudo", "service", "norva", "restart"}}, false, {});
    });
}

// Waits for a running archive check to finish. The thread uses this object, and destroying a
// std::thread that is still joinable would terminate the program.
TupdatePO::~TupdatePO()
{
    if (checker_.joinable())
        checker_.join();
}

// Lays everything out in fixed pixels for a 1920 by 1200 screen: the bottom bar starts at 1050 and
// is 150 high, which ends at 1200. The constructor calls it once, before the chooser and the
// signal handlers that use these widgets.
void TupdatePO::BuildControls()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, kText);
    setPalette(pal);
    setFont(Arial(27));

    Label1 = new QLabel(QStringLiteral("ЗАМЕНА ПО ППКПУ \"НОРВА-А\""), this);
    Label1->setGeometry(0, 30, 1920, 50);
    Label1->setAlignment(Qt::AlignHCenter);

    leftPanel = new QWidget(this);
    leftPanel->setGeometry(0, 100, 288, 950);
    InstallNewConfBtn_ = RoundButton(QStringLiteral("Установить новую конфигурацию"), leftPanel, {10, 5, 269, 87});
    SaveOldCFGBtn_ = RoundButton(QStringLiteral("Сохранить текущую конфигурацию"), leftPanel, {10, 191, 269, 87});
    ApplyNewCFG1_ = RoundButton(QStringLiteral("Сменить ППКП"), leftPanel, {10, 383, 269, 87});
    installNewFirmwareBtn_ = RoundButton(QStringLiteral("Установить новую прошивку"), leftPanel, {10, 590, 269, 87});

    newUpdatePnl = new QWidget(this);
    // Takes the width left over by the left panel: 1920 - 288 = 1632.
    newUpdatePnl->setGeometry(288, 100, 1920 - 288, 950);
    ChooseNorvaTgtPnl = new QWidget(newUpdatePnl);
    ChooseNorvaTgtPnl->setGeometry(newUpdatePnl->rect());
    // Starts out under newUpdatePnl and hidden. WireApplyButton later moves it to the chooser's
    // bottom bar.
    ApplyNewCFG_ = RoundButton(QStringLiteral("Применить новую конфигурацию"), newUpdatePnl, {0, 0, 517, 87});
    ApplyNewCFG_->hide();

    BottomBtnPnl = new QWidget(this);
    BottomBtnPnl->setGeometry(0, 1050, 1920, 150);
    AppVerLbl_ = new QLabel(QStringLiteral("Ver 3.01.01 alpha"), BottomBtnPnl);
    AppVerLbl_->setGeometry(10, 0, 1500, 140);
    AppVerLbl_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    btnBackToZoneDetail = RoundButton(QStringLiteral("НАЗАД"), BottomBtnPnl, {1640, 40, 269, 87});

    // Just right of the visible 1920 pixels: reachable only on a wider display.
    OldPanel_ = new QWidget(this);
    OldPanel_->setGeometry(1920, 0, 170, 1200);
    ChooseOldConfigPnl = new QWidget(OldPanel_);
    ChooseOldConfigPnl->setGeometry(0, 0, 170, 300);
    launchUpdateBtn = new QPushButton(QStringLiteral("начать замену ПО"), OldPanel_);
    launchUpdateBtn->setGeometry(0, 310, 170, 60);
    rebootBtn = new QPushButton(QStringLiteral("Перезагрузка"), OldPanel_);
    rebootBtn->setGeometry(0, 380, 170, 60);
    newConfBtnn = new QPushButton(QStringLiteral("Устновить новую конфигурацию"), OldPanel_);
    newConfBtnn->setGeometry(0, 450, 170, 60);
    RecoveryConfBtn = new QPushButton(QStringLiteral("Восстановить"), OldPanel_);
    RecoveryConfBtn->setGeometry(0, 520, 170, 60);
    setParams = new QPushButton(QStringLiteral("Задать параметры"), OldPanel_);
    setParams->setGeometry(0, 590, 170, 60);
    UpdateConfStatusLbl_ = new QLabel(OldPanel_);
    UpdateConfStatusLbl_->setGeometry(0, 660, 170, 60);
    UpdateConfStatusLbl_->setWordWrap(true);
    LoadPbGb = new QWidget(this);
    LoadPbGb->setGeometry(rect());
    auto* loadLabel = new QLabel(QStringLiteral("Загружаем параметры на шлейф"), LoadPbGb);
    loadLabel->setGeometry(0, 500, 1920, 60);
    loadLabel->setAlignment(Qt::AlignHCenter);
    LoadPB = new QProgressBar(LoadPbGb);
    LoadPB->setGeometry(460, 580, 1000, 40);
    LoadPbGb->hide();

    connect(InstallNewConfBtn_, &QAbstractButton::clicked, this, &TupdatePO::InstallNewConfBtnClick);
    connect(SaveOldCFGBtn_, &QAbstractButton::clicked, this, &TupdatePO::SaveOldCFGBtnClick);
    connect(ApplyNewCFG1_, &QAbstractButton::clicked, this, &TupdatePO::ApplyNewCFG1Click);
    connect(installNewFirmwareBtn_, &QAbstractButton::clicked, this, &TupdatePO::installNewFirmwareBtnClick);
    connect(ApplyNewCFG_, &QAbstractButton::clicked, this, &TupdatePO::ApplyNewCFGClick);
    connect(btnBackToZoneDetail, &QAbstractButton::clicked, this, &TupdatePO::btnBackToZoneDetailClick);
    connect(launchUpdateBtn, &QPushButton::clicked, this, &TupdatePO::launchUpdateBtnClick);
    connect(newConfBtnn, &QPushButton::clicked, this, &TupdatePO::newConfBtnnClick);
    connect(setParams, &QPushButton::clicked, this, &TupdatePO::setParamsClick);
}

IFileChooser* TupdatePO::Chooser() const
{
    return operators_.fileChooser;
}

// Prefers the dialog set for this screen and falls back to the shared one. Interrupt cancels just
// the former, so the shared chooser is left alone there.
IFileChooser* TupdatePO::OpenDialog() const
{
    return updateOpenDialog_ ? updateOpenDialog_ : operators_.fileChooser;
}

void TupdatePO::ShowInfo(const QString& text)
{
    global_.ShowInfo(text);
}

void TupdatePO::ShowInfoFor(const QString& text, int seconds)
{
    global_.ShowInfoFor(text, seconds);
}

// Stops a pending file choice without a message to the operator. The flag is set before Cancel
// because Cancel may answer at once, and Choose reads the flag to decide whether to report a
// cancellation.
void TupdatePO::Interrupt()
{
    updateInterrupted_ = true;
    if (updateOpenDialog_ && updateOpenDialog_->IsWaiting())
        updateOpenDialog_->Cancel();
}

// Asks for the operator's level and runs one of the two callbacks, or neither if the screen has
// gone by then. Since the screen is tested here, callers may use it in their callbacks without a
// further test. The refused callback may be empty.
void TupdatePO::AccessCheck(std::function<void()> then, std::function<void()> refused)
{
    IAccessGate* gate = operators_.accessGate;
    // With no password window the action is denied, not let through.
    if (!gate) {
        global_.Log(QStringLiteral("Замена ПО: нет окна пароля, действие отменено"));
        if (refused)
            refused();
        return;
    }
    QPointer<TupdatePO> self(this);
    gate->AskLevel([self, gate, then = std::move(then), refused = std::move(refused)](int level) {
        if (!self)
            return;
        // Level 2 is the lowest that passes. Level 1 without a cancellation shows the access error
        // and then calls refused.
        if (level >= 2) {
            then();
            return;
        }
        // TakeCancelFlag stands first so that it is called even when the level itself says
        // cancelled. The other way round, the short circuit would skip it and the flag could
        // linger until the next question.
        const bool cancelled = gate->TakeCancelFlag() || level == IAccessGate::kCancelled;
        if (!cancelled)
            self->ShowInfo(QStringLiteral("Ошибка доступа"));
        if (refused)
            refused();
    });
}

// Runs access check, file choice, file check with copy to tmpdb, then the choice of a panel. The
// left panel is hidden on the way, so each branch that stops early has to show it again or the
// operator is left without buttons.
void TupdatePO::InstallNewConfBtnClick()
{
    QPointer<TupdatePO> self(this);
    AccessCheck(
        [self] {
            self->panelChooser_->Clear();
            self->leftPanel->hide();
            IFileChooser* chooser = self->Chooser();
            if (!chooser) {
                self->global_.Log(QStringLiteral("Замена ПО: нет окна выбора файла"));
                self->leftPanel->show();
                return;
            }
            chooser->ChooseFile({1, QStringLiteral("*.vantor"), QStringLiteral("Открыть конфигурацию"), {}},
                                [self](bool chosen, const QString& path) {
                                    if (!self)
                                        return;
                                    if (!chosen) {
                                        self->leftPanel->show();
                                        return;
                                    }
                                    // Checked before anything is copied: tmpdb keeps the last sound one.
                                    self->CheckOffGui(path, self->tmpConfigPath_, [self](bool sound) {
                                        if (!sound) {
                                            self->leftPanel->show();
                                            self->ShowInfoFor(QStringLiteral("Ошибка файла конфигурации"), 3);
                                            return;
                                        }
                                        // Reads the checked copy, not the operator's file, so the
                                        // source medium is no longer needed from here on.
                                        self->ShowPanels(self->tmpConfigPath_);
                                    });
                                });
        },
        [self] {
            if (self)
                self->leftPanel->show();
        });
}

// Loads the panels from a configuration file and draws a button for them. The list stays in a
// member because the chooser is given its items, while the database is closed as soon as they are
// loaded.
void TupdatePO::ShowPanels(const QString& databasePath)
{
    tmpConfigDB_ = std::make_unique<TfastWithCacheDB>(databasePath, &global_.LogSink);
    panelList_ = std::make_unique<tPpkpController>();
    panelList_->LoadPanels(*tmpConfigDB_);
    tmpConfigDB_->Close();
    // The chooser must have its apply button before the panels are drawn.
    WireApplyButton();
    panelChooser_->Draw(panelList_->Items);
}

void TupdatePO::WireApplyButton()
{
    // Qt hides a widget when its parent changes and keeps its old position, hence the explicit
    // move. The button stays hidden at this point.
    ApplyNewCFG_->setParent(panelChooser_->BottomBar());
    ApplyNewCFG_->move(0, 0);
    ApplyNewCFG_->hide();
    panelChooser_->ApplyButton = ApplyNewCFG_;
}

// Chooses another panel from the tmpdb copy kept by an earlier installation, so no file is asked
// for. No refused callback is needed: the left panel is hidden only after access is granted.
void TupdatePO::ApplyNewCFG1Click()
{
    QPointer<TupdatePO> self(this);
    AccessCheck([self] {
        self->panelChooser_->Clear();
        self->leftPanel->hide();
        // An empty copy target means check only, as the file already lies where it is needed.
        self->CheckOffGui(self->tmpConfigPath_, QString(), [self](bool sound) {
            if (!sound) {
                self->global_.Log(QStringLiteral("Смена ППКП: нет проверенной копии конфигурации"));
                self->leftPanel->show();
                self->ShowInfoFor(QStringLiteral("Ошибка файла конфигурации"), 3);
                return;
            }
            self->ShowPanels(self->tmpConfigPath_);
        });
    });
}

// Replaces the seam for later operations; a null one is ignored, so seam_ stays non-null. Tasks
// already queued keep the seam they captured.
void TupdatePO::SetInstallSeam(std::shared_ptr<TInstallSeam> seam)
{
    if (seam)
        seam_ = std::move(seam);
}

// Checks a configuration on the command worker, copies it to copyTo if that is not empty, and
// reports through then. Without a worker then(false) is called before this returns, so callers
// must be ready for an immediate answer. If the screen is left or destroyed meanwhile, then is not
// called at all.
void TupdatePO::CheckOffGui(const QString& path, const QString& copyTo, std::function<void(bool)> then)
{
    ICommandWorker* worker = operators_.commandWorker;
    if (!worker) {
        global_.Log(QStringLiteral("Проверка конфигурации: нет исполнителя команд"));
        then(false);
        return;
    }
    // Both results are shared by the task, which writes them, and the answer, which reads them
    // afterwards. Locals of this method would be gone by then.
    auto why = std::make_shared<QString>();
    auto sound = std::make_shared<bool>(false);
    QPointer<TupdatePO> self(this);
    worker->RunTask(
        [seam = seam_, path, copyTo, why, sound] {
            // The panel buttons come from PPKP: without it there is nothing to choose.
            *sound = seam->CheckDatabase(path, why.get()) &&
                     ConfigHasTables(path, {QStringLiteral("PPKP")}, why.get());
            if (*sound && !copyTo.isEmpty())
                *sound = seam->MakeFolder(QFileInfo(copyTo).absolutePath(), why.get()) &&
                         seam->CopyFile(path, copyTo, why.get());
        },
        [self, opening = opening_, path, why, sound, then = std::move(then)] {
            // An answer for an opening the operator has left is dropped.
            if (!self || self->opening_ != opening)
                return;
            if (!*sound)
                self->global_.Log(QStringLiteral("Файл конфигурации отклонён: ") + path + QStringLiteral(": ") + *why);
            then(*sound);
        });
}

// Gathers what an install needs: the source, the working folder and database, the folder for kept
// copies, the moment and the number of backups. The archive argument tells an archive from a
// single database file.
TInstallRequest TupdatePO::Request(bool archive, const QString& source) const
{
    TInstallRequest request;
    request.kind = archive ? TInstallRequest::TKind::Archive : TInstallRequest::TKind::DatabaseFile;
    request.source = source;
    request.workingFolder = global_.AppDir + QStringLiteral("workingConf");
    // A panel that started without a configuration has no file in ConfigDB.
    request.workingDb =
        global_.ConfigDB && global_.ConfigDB->HasFile() ? global_.ConfigDB->FileName() : global_.ConfigDbPath;
    request.keptFolder = global_.AppDir + QStringLiteral("oldConfs");
    request.moment = Now();
    // The request's own default is passed as the fallback, so a missing setting gives that number
    // back.
    const QString keep = global_.Settings.IniReadString(QStringLiteral("ConfigBackups"), QStringLiteral("keep"),
                                                        QString::number(request.keepBackups));
    bool number = false;
    // Spaces around the number are allowed: " 5 " keeps 5 backups. Text such as "abc", or 0,
    // leaves the default in place and is logged.
    if (const int n = keep.trimmed().toInt(&number); number && n >= 1)
        request.keepBackups = n;
    else
        global_.Log(QStringLiteral("Настройка [ConfigBackups] keep=%1 не число от 1, хранятся %2 резервных копий")
                        .arg(keep)
                        .arg(request.keepBackups));
    return request;
}

// Prepares an install on the worker and hands it to prepared, ready for Commit. On failure it
// clears applying_, reports the reason and passes null, so callers just stop. On success applying_
// stays set and clearing it becomes the caller's duty. If the screen is gone, prepared is not
// called.
void TupdatePO::RunInstall(const TInstallRequest& request,
                           std::function<void(std::shared_ptr<TConfigInstall>)> prepared)
{
    ICommandWorker* worker = operators_.commandWorker;
    if (!worker) {
        global_.Log(QStringLiteral("Установка конфигурации: нет исполнителя команд, ничего не изменено"));
        applying_ = false;
        ShowInfo(QStringLiteral("Не удачная попытка замены файла"));
        prepared(nullptr);
        return;
    }
    // The install is given the seam by reference, not a share in it. That is why both lambdas
    // below also capture seam_ itself.
    auto install = std::make_shared<TConfigInstall>(*seam_, request);
    auto ok = std::make_shared<bool>(false);
    QPointer<TupdatePO> self(this);
    // The seam goes along: the worker may still use it when the screen is gone.
    worker->RunTask([install, ok, seam = seam_] { *ok = install->Prepare(); },
                    [self, install, ok, seam = seam_, prepared = std::move(prepared)] {
                        if (!self)
                            return;
                        if (!*ok) {
                            self->applying_ = false;
                            self->InstallFailed(*install, QString());
                            prepared(nullptr);
                            return;
                        }
                        prepared(install);
                    });
}

// Writes one log line with the failed step, the reason, what was restored and which configuration
// is in force now, then tells the operator briefly. applied names settings already changed before
// the failure and is empty if there were none.
void TupdatePO::InstallFailed(const TConfigInstall& install, const QString& applied)
{
    QString line = QStringLiteral("Установка конфигурации не удалась, шаг «") + install.Step() +
                   QStringLiteral("»: ") + install.Why();
    if (!install.Restored().isEmpty())
        line += QStringLiteral("; восстановлены: ") + install.Restored().join(QStringLiteral(", "));
    // The wording depends on two answers: whether there was a configuration before, and whether
    // the rollback was complete. A panel that had none ends up without one again.
    if (install.HadOld())
        line += install.RestoredAll() ? QStringLiteral("; работает прежняя конфигурация")
                                      : QStringLiteral("; прежняя конфигурация восстановлена не полностью");
    else
        line += install.RestoredAll() ? QStringLiteral("; панель по-прежнему без конфигурации")
                                      : QStringLiteral("; панель без конфигурации, откат завершён не полностью");
    if (!applied.isEmpty())
        line += QStringLiteral("; уже применено: ") + applied;
    global_.Log(line);
    if (!install.Pruned().isEmpty())
        global_.Log(install.Pruned());
    // A refused file gets the three second file error; other failures get the general message
    // about the replacement.
    if (install.Refused())
        ShowInfoFor(QStringLiteral("Ошибка файла конфигурации"), 3);
    else
        ShowInfo(QStringLiteral("Не удачная попытка замены файла"));
}

// Installs the checked copy and, if a panel was chosen, makes this node that panel. The order is
// prepare, network settings, commit.
void TupdatePO::ApplyNewCFGClick()
{
    // Ignores a second tap while an install is running. The flag is shared with
    // ArchiveAndApplyConfig, so the two kinds of install exclude each other.
    if (applying_)
        return;
    applying_ = true;
    std::optional<Tppkp> panel;
    // Copied by value because the callbacks run later, when the chooser may have been cleared or
    // redrawn.
    if (const Tppkp* chosen = panelChooser_->Selected)
        panel = *chosen;
    if (tmpConfigDB_)
        tmpConfigDB_->Close();
    QPointer<TupdatePO> self(this);
    // The copy is checked, staged and backed up before the node takes the
    // new panel's identity: a failure up to there changes nothing.
    RunInstall(Request(false, tmpConfigPath_), [self, panel](std::shared_ptr<TConfigInstall> install) {
        if (!install)
            return;
        // With no panel chosen, the configuration file is replaced and the network settings stay
        // as they are.
        if (!panel) {
            self->CommitApply(install, QString());
            return;
        }
        const QString id = panel->PanelId;
        ICommandWorker* worker = self->operators_.commandWorker;
        panel->ApplyNetworkConfig(self->global_, worker, [self, install, id](bool ran, const QStringList& failed) {
            // RunInstall tested the screen for the outer callback, but this one comes later still
            // and has to test again.
            if (!self)
                return;
            QString applied;
            // If the commands did not run, applied stays empty and a failed commit will not claim
            // changed settings. Single failed commands are logged, but the install goes on.
            if (ran) {
                applied = QStringLiteral("сетевые настройки ППКП ") + id + QStringLiteral(", CurrentPPKPID ") + id;
                if (!failed.isEmpty())
                    self->global_.Log(QStringLiteral("Смена ППКП ") + id + QStringLiteral(": команды с ошибкой: ") +
                                      failed.join(QStringLiteral("; ")));
            }
            self->CommitApply(install, applied);
        });
    });
}

// Puts the prepared configuration into service and ends the program so that it starts again with
// it. After a successful commit with an exit at hand applying_ stays set, which blocks another
// install while the program closes.
void TupdatePO::CommitApply(const std::shared_ptr<TConfigInstall>& install, const QString& applied)
{
    if (!install->Commit()) {
        applying_ = false;
        InstallFailed(*install, applied);
        return;
    }
    global_.Log(QStringLiteral("Рабочая конфигурация заменена, программа завершается") + NotesText(*install));
    if (!operators_.programExit) {
        global_.Log(QStringLiteral("Нет выхода из программы: новая конфигурация загружается без перезапуска"));
        QString why;
        // Without an exit the new configuration is loaded in place: the database first, then the
        // installation, which is skipped if the database does not open.
        if (!seam_->OpenDatabase(&why) || !seam_->LoadInstallation(&why))
            global_.Log(QStringLiteral("Новая конфигурация не загружена: ") + why);
        applying_ = false;
        return;
    }
    operators_.programExit->ExitProgram();
}

// Copies the working configuration to a file the operator names, with a name made from the current
// time on offer. Capturing this is enough here, as AccessCheck and Choose test the screen before
// they call back.
void TupdatePO::SaveOldCFGBtnClick()
{
    // A save starts afresh: an earlier return to the main screen does not silence it.
    updateInterrupted_ = false;
    AccessCheck([this] {
        IFileChooser* chooser = Chooser();
        if (!chooser) {
            global_.Log(QStringLiteral("Сохранение конфигурации: нет окна выбора файла"));
            return;
        }
        Choose(
            chooser, {1, QStringLiteral("*.*"), QStringLiteral("Сохранить конфигурацию"), SaveName(Now())},
            [this] { ShowInfoFor(QStringLiteral("Сохранение отменино"), 3); },
            [this](const QString& path) {
                const QString source = global_.ConfigDB ? global_.ConfigDB->FileName() : global_.ConfigDbPath;
                QString why;
                // An empty source name counts as a failed save and never reaches the copy.
                if (source.isEmpty() || !CopyReplacing(source, path, &why)) {
                    global_.Log(QStringLiteral("Сохранение конфигурации не удалось: ") + why);
                    ShowInfoFor(QStringLiteral("Ошибка сохранения"), 3);
                    return;
                }
                global_.Log(QStringLiteral("Конфигурация сохранена: ") + path);
            });
    });
}

void TupdatePO::installNewFirmwareBtnClick()
{
    updateInterrupted_ = false;
    AccessCheck([this] {
        IFileChooser* chooser = Chooser();
        if (!chooser) {
            global_.Log(QStringLiteral("Обновление: нет окна выбора файла"));
            return;
        }
        Choose(chooser, {1, QStringLiteral("norva_update.zip"), QStringLiteral("Путь к новому приложению"), {}},
               [this] { ShowInfo(QStringLiteral("Отмена")); }, [this](const QString& path) { StartUpdate(path); });
    });
}

// Checks the chosen archive on a thread of its own, since reading and hashing it may take long. A
// request made while another check runs is ignored.
void TupdatePO::StartUpdate(const QString& path)
{
    if (checking_)
        return;
    checking_ = true;
    // The previous thread has finished its check but is still joinable, and assigning over a
    // joinable std::thread terminates the program.
    if (checker_.joinable())
        checker_.join();
    checker_ = std::thread([this, path] {
        const TZipCheck check = CheckZipArchive(path);
        // A screen destroyed meanwhile joins this thread and then drops the call.
        checked_.Post([this, path, check] { UpdateChecked(path, check.readable, check.size, check.sha256, check.why); });
    });
}

// Receives the result of the check. checking_ has no lock: it is touched here and in StartUpdate,
// not in the thread's body. A readable archive is recorded with its size, SHA-256 and operator
// before it is copied, so the record exists even if the copy fails.
void TupdatePO::UpdateChecked(const QString& path, bool readable, qint64 size, const QString& sha256,
                              const QString& why)
{
    checking_ = false;
    if (!readable) {
        global_.Log(QStringLiteral("Обновление отклонено: ") + path + QStringLiteral(": ") + why);
        ShowInfo(QStringLiteral("Не удачная попытка замены файла"));
        return;
    }
    QString user = operators_.accessGate ? operators_.accessGate->LastUserName() : QString();
    if (user.isEmpty())
        user = QStringLiteral("неизвестен");
    // The hash and the user name go into one arg call, which fills both places in a single pass. A
    // user name containing "%3" is therefore kept as text.
    StoreArchiveEvent(QStringLiteral("Обновляем Приложение Норва ") + AppVerLbl_->text() +
                      QStringLiteral(" (файл %1 байт, SHA-256 %2, оператор %3)").arg(size).arg(sha256, user));
    // 1 means copied and 0 means failed; the timer handler in the constructor turns this into a
    // restart or a message.
    restartTimer_.Tag = InstallAppUpdate(path) ? 1 : 0;
    restartTimer_.SetEnabled(true);
}

// Puts the archive under a fixed name in the update folder, whatever the chosen file was called.
// It only copies; the restart is left to the timer. mkpath also succeeds when the folder already
// exists.
bool TupdatePO::InstallAppUpdate(const QString& path)
{
    const QString folder = global_.AppDir + QStringLiteral("update");
    QString why;
    if (!QDir().mkpath(folder)) {
        global_.Log(QStringLiteral("Обновление: папка не создана: ") + folder);
        return false;
    }
    const QString target = folder + QStringLiteral("/norva_update.zip");
    QFile::remove(target);
    if (!CopyReplacing(path, target, &why)) {
        global_.Log(QStringLiteral("Обновление не скопировано: ") + why);
        return false;
    }
    return true;
}

// Writes the text to the log first, so it is not lost when there is no event archive to store it
// in.
void TupdatePO::StoreArchiveEvent(const QString& text)
{
    auto* archive = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive)
                                              : nullptr;
    global_.Log(text);
    if (!archive) {
        global_.Log(QStringLiteral("Нет архива событий: строка не сохранена"));
        return;
    }
    // The event context belongs to some other event: the row goes without it.
    archive->StoreEvent(text, nullptr);
}

void TupdatePO::btnBackToZoneDetailClick()
{
    Leave();
    stack_.Hide(this);
}

// Returns the screen to its starting state and makes pending checks stale. One departure can reach
// it several times, through the back button, the window stack and the hide event, so it must stay
// harmless when repeated. The counter may then jump by more than one, which is fine as it is only
// compared for equality.
void TupdatePO::Leave()
{
    ++opening_;
    if (!panelChooser_)
        return;
    ChooseOldConfigPnl->hide();
    panelChooser_->Clear();
    ApplyNewCFG_->hide();
    leftPanel->show();
}

void TupdatePO::hideEvent(QHideEvent* event)
{
    Leave();
    QWidget::hideEvent(event);
}

// Wraps a file choice: then gets the path, and cancelled runs unless Interrupt caused the
// cancellation. Neither runs once the screen is gone. Callers reset updateInterrupted_ beforehand,
// or an old interruption would silence a new cancellation.
void TupdatePO::Choose(IFileChooser* chooser, const TFileChoice& choice, std::function<void()> cancelled,
                       std::function<void(const QString&)> then)
{
    QPointer<TupdatePO> self(this);
    chooser->ChooseFile(choice, [self, cancelled = std::move(cancelled), then = std::move(then)](
                                    bool chosen, const QString& path) {
        if (!self)
            return;
        if (!chosen) {
            if (!self->updateInterrupted_)
                cancelled();
            return;
        }
        then(path);
    });
}

// Takes the steps in the opposite order to the left panel's buttons: the file first, then the
// password. The path is carried through the access check to then.
void TupdatePO::ChooseThenCheckAccess(const TFileChoice& choice, std::function<void(const QString&)> then)
{
    updateInterrupted_ = false;
    IFileChooser* dialog = OpenDialog();
    if (!dialog)
        return;
    Choose(
        dialog, choice, [this] { ShowInfo(QStringLiteral("Отмена")); },
        [this, then = std::move(then)](const QString& path) { AccessCheck([then, path] { then(path); }); });
}

void TupdatePO::launchUpdateBtnClick()
{
    ChooseThenCheckAccess({3, QStringLiteral("norva_update.zip"), QStringLiteral("Путь к новому приложению"), {}},
                          [this](const QString& path) { StartUpdate(path); });
}

void TupdatePO::newConfBtnnClick()
{
    ChooseThenCheckAccess({3, QStringLiteral("*.vantor"), QStringLiteral("Путь к новой конфигурации"), {}},
                          [this](const QString& path) { InstallArchive(path); });
}

// Installs a configuration archive and, on success, records the event and hides the screen before
// asking for the exit. A failure has already been reported further down, so it just returns here.
void TupdatePO::InstallArchive(const QString& path)
{
    ArchiveAndApplyConfig(path, [this](bool installed) {
        if (!installed)
            return;
        UpdateConfStatusLbl_->clear();
        StoreArchiveEvent(QStringLiteral("Конфигурация обновленна"));
        stack_.Hide(this);
        if (operators_.programExit)
            operators_.programExit->ExitProgram();
        else
            global_.Log(QStringLiteral("Нет выхода из программы после замены конфигурации"));
    });
}

// Prepares and commits an archive, then reports through done. done(false) may come before this
// returns, when an install is already running or there is no worker. It is not called if the
// screen is destroyed during the preparation.
void TupdatePO::ArchiveAndApplyConfig(const QString& path, std::function<void(bool)> done)
{
    if (applying_) {
        global_.Log(QStringLiteral("Архив конфигурации: установка уже идёт"));
        done(false);
        return;
    }
    applying_ = true;
    QPointer<TupdatePO> self(this);
    RunInstall(Request(true, path), [self, done = std::move(done)](std::shared_ptr<TConfigInstall> install) {
        // RunInstall has already cleared applying_ and reported the failure.
        if (!install) {
            done(false);
            return;
        }
        self->applying_ = false;
        if (!install->Commit()) {
            self->InstallFailed(*install, QString());
            done(false);
            return;
        }
        self->global_.Log(QStringLiteral("Архив конфигурации установлен: ") + install->Files().join(QStringLiteral(", ")) +
                          NotesText(*install));
        self->ShowInfo(QStringLiteral("Сделано"));
        done(true);
    });
}

// Writes the parameters to the loops behind an overlay that covers the screen until the write
// ends.
void TupdatePO::setParamsClick()
{
    auto* loops = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf) : nullptr;
    if (!loops) {
        global_.Log(QStringLiteral("Задать параметры: нет менеджера шлейфов"));
        return;
    }
    LoadPbGb->show();
    LoadPbGb->raise();
    auto progress = std::make_shared<TBarProgress>(LoadPB);
    QPointer<TupdatePO> self(this);
    // The write gets a plain pointer to the progress object, so the completion callback holds the
    // shared one and keeps it alive as long as the callback exists.
    const bool started = loops->WriteConfiguration(progress.get(), [self, progress] {
        if (!self)
            return;
        self->ShowInfo(QStringLiteral("Установленно"));
        self->LoadPbGb->hide();
    });
    // A write that did not start leads to no completion message here, so the overlay is taken down
    // at once.
    if (!started) {
        global_.Log(QStringLiteral("Задать параметры: запись уже идёт"));
        LoadPbGb->hide();
    }
}

// Refreshes the screen each time the window stack activates it. The project name comes from the
// UDP manager or, without one, from the configuration database by the current panel id. If neither
// is there, the version label keeps its previous text.
void TupdatePO::FormActivate()
{
    launchUpdateBtn->setEnabled(true);
    rebootBtn->hide();
    auto* udp = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TUDPManager>(TSlot::Udp) : nullptr;
    QString project;
    bool known = false;
    if (udp) {
        project = udp->ProjectName();
        known = true;
    } else if (global_.ConfigDB && global_.ConfigDB->TableExists(QStringLiteral("ppkp"))) {
        project = global_.ConfigDB->SelectString(QStringLiteral("SELECT DISTINCT project_name FROM PPKP WHERE ppkp_id=?;"),
                                                 {global_.CurrentPPKPID});
        known = true;
    }
    if (known) {
        AppVerLbl_->setText(QStringLiteral("Текущая версия: ") + global_.VersionString + QStringLiteral(" Проект ") +
                            project + QStringLiteral(" PPKP_ID:") + global_.CurrentPPKPID);
    }
    RecoveryConfBtn->setEnabled(false);
    UpdateConfStatusLbl_->setText(QStringLiteral("Нет доступных обновлений конфигурации"));
}

}  // namespace norva
