/*
 * Runs a settings screen for SMS sending, with a pane that shows modem lines. An activation first
 * loads the sending tick box, then asks the access gate for a level; Proceed takes the answer and
 * either closes the window or prepares the pane. The tick boxes act on the GSM manager directly,
 * without going through Proceed. The flag opened_ is handed to the window stack with the
 * activation callback and goes back to false when the window is hidden or left, so that the next
 * opening asks for the level again.
 */
#include "forms/ups_form.h"

#include "core/global.h"
#include "devices/gsm_manager.h"
#include "forms/screen_leave.h"
#include "forms/window_stack.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace norva {

Tupsform::Tupsform(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack)
    : global_(global), operators_(operators), stack_(stack)
{
    // The name must match the #upsform selector in BuildControls, or the background rule no longer
    // applies. BuildControls has to come before the rest, because MonitorGSM is null until then.
    setObjectName(QStringLiteral("upsform"));
    BuildControls();
    setCursor(Qt::BlankCursor);
    MonitorGSM->clear();
    // The centre depends on the mobile operator: a setting of the installation.
    if (TGsmManager* gsm = Gsm())
        gsm->SetSmsCentreNumber(global_.Settings.IniReadString(QLatin1String(TGsmManager::kSettingsSection),
                                                               QLatin1String(TGsmManager::kCentreKey), QString()));
    stack_.AddActivatedOnce(this, opened_, [this] { FormActivate(); });
    // Coming back after another screen is a new opening: the password again.
    WhenLeft(stack_, this, [this] { opened_ = false; });
}

void Tupsform::BuildControls()
{
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#upsform { background-color: #011b40; } QGroupBox, QCheckBox { color: white; }"));
    QFont font = this->font();
    font.setPixelSize(27);
    setFont(font);

    auto* layout = new QHBoxLayout(this);
    GBoxMonitor = new QGroupBox(QStringLiteral(" Монитор "), this);
    auto* monitorLayout = new QVBoxLayout(GBoxMonitor);
    MonitorGSM = new QPlainTextEdit(GBoxMonitor);
    MonitorGSM->setReadOnly(true);
    QFont monitorFont = font;
    monitorFont.setPixelSize(40);
    MonitorGSM->setFont(monitorFont);
    MonitorGSM->setStyleSheet(QStringLiteral("QPlainTextEdit { color: white; background-color: #2f3485; }"));
    // Mouse events of a scroll area arrive at its viewport, so the filter sits there and not on
    // MonitorGSM itself.
    MonitorGSM->viewport()->installEventFilter(this);
    monitorLayout->addWidget(MonitorGSM);
    layout->addWidget(GBoxMonitor, 1);

    rightPnl = new QWidget(this);
    rightPnl->setFixedWidth(370);
    auto* right = new QVBoxLayout(rightPnl);
    GBoxSMSOnOff1 = new QGroupBox(QStringLiteral("Отправка СМС"), rightPnl);
    auto* onOff = new QVBoxLayout(GBoxSMSOnOff1);
    chbSmsNotific1 = new QCheckBox(QStringLiteral("Разрешить"), GBoxSMSOnOff1);
    onOff->addWidget(chbSmsNotific1);
    right->addWidget(GBoxSMSOnOff1);
    chbSmsNotific = new QCheckBox(QStringLiteral("Включить"), rightPnl);
    right->addWidget(chbSmsNotific);
    right->addStretch(1);
    SpeedButton1 = new QPushButton(QStringLiteral("Выход"), rightPnl);
    SpeedButton1->setMinimumHeight(140);
    SpeedButton1->setStyleSheet(QStringLiteral("QPushButton { font-size: 53px; }"));
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    right->addWidget(SpeedButton1);
    layout->addWidget(rightPnl);

    connect(chbSmsNotific1, &QCheckBox::clicked, this, &Tupsform::chbSmsNotific1Click);
    connect(chbSmsNotific, &QCheckBox::clicked, this, &Tupsform::chbSmsNotificClick);
    connect(SpeedButton1, &QPushButton::clicked, this, &Tupsform::SpeedButton1Click);
}

// Looked up on each call instead of being kept. The result is null without a dispatcher, so
// callers test it before use.
TGsmManager* Tupsform::Gsm() const
{
    return global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TGsmManager>(TSlot::Gsm) : nullptr;
}

void Tupsform::Open() { stack_.Show(this); }

bool Tupsform::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == MonitorGSM->viewport() && event->type() == QEvent::MouseButtonDblClick)
        MonitorGSMDblClick();
    return QWidget::eventFilter(watched, event);
}

void Tupsform::hideEvent(QHideEvent* event)
{
    opened_ = false;
    QWidget::hideEvent(event);
}

void Tupsform::FormActivate()
{
    // setChecked does not emit clicked, so loading the state here does not run chbSmsNotific1Click
    // and write it back to the manager.
    if (TGsmManager* gsm = Gsm())
        chbSmsNotific1->setChecked(gsm->SmsEnabled());
    IAccessGate* gate = operators_.accessGate;
    // Without a gate, or while it still waits for another answer, no level can be asked for and
    // the window closes. Only the missing gate is logged.
    if (!gate || gate->IsWaiting()) {
        if (!gate)
            global_.Log(QStringLiteral("Настройки СМС: нет окна пароля, окно закрыто"));
        stack_.Hide(this);
        return;
    }
    // The answer may come after the window is destroyed; the QPointer is then null and the answer
    // is dropped.
    gate->AskLevel([self = QPointer<Tupsform>(this)](int level) {
        if (self)
            self->Proceed(level);
    });
}

void Tupsform::Proceed(int level)
{
    if (level < 2) {
        stack_.Hide(this);
        return;
    }
    // With the traffic box unticked the opening ends here: the window stays, but no lines are
    // added and no balance request goes out.
    if (!chbSmsNotific->isChecked()) {
        chbSmsNotific->setText(QStringLiteral("Включить"));
        return;
    }
    chbSmsNotific->setText(QStringLiteral("Выключить"));
    AppendMonitorLine(QStringLiteral("Включены смс-уведомления для номера: "));
    AppendMonitorLine(QStringLiteral("Убедитесь, что Ваш текущий баланс положительный"));
    if (TGsmManager* gsm = Gsm())
        gsm->HandleMessage(Code(TGsmCode::ModemCommand), QString::fromLatin1(kBalanceRequest));
    else
        global_.Log(QStringLiteral("Настройки СМС: нет GSM-менеджера, запрос баланса не отправлен"));
}

void Tupsform::AppendMonitorLine(const QString& line) { MonitorGSM->appendPlainText(line); }

void Tupsform::chbSmsNotific1Click()
{
    if (TGsmManager* gsm = Gsm())
        gsm->SetSmsEnabled(chbSmsNotific1->isChecked());
}

void Tupsform::chbSmsNotificClick()
{
    if (TGsmManager* gsm = Gsm())
        gsm->ShowTraffic(chbSmsNotific->isChecked());
}

void Tupsform::MonitorGSMDblClick() { MonitorGSM->clear(); }

void Tupsform::SpeedButton1Click() { stack_.Hide(this); }

}  // namespace norva
