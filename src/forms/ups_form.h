#pragma once

#include "core/forms_services.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QHideEvent;
class QPlainTextEdit;
class QPushButton;

namespace norva {

class TGlobal;
class TGsmManager;
class TWindowStack;

// SMS settings: SMS sending on or off, the modem traffic in a monitor pane,
// and with the pane switched on a balance request at every opening. Every
// opening asks for the password; a refusal closes the window at once.
class Tupsform : public QWidget, public ISmsMonitor {
    Q_OBJECT
public:
    static constexpr const char* kBalanceRequest = "AT+CUSD=1,\"#105#\"";

    Tupsform(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack);

    void Open();

    // ISmsMonitor (GUI thread; the sender's lines are handed over to it).
    void AppendMonitorLine(const QString& line) override;
    void SetBalanceText(const QString& text) override { balance_ = text; }
    const QString& BalanceText() const { return balance_; }

    void chbSmsNotific1Click();
    void chbSmsNotificClick();
    void MonitorGSMDblClick();
    void SpeedButton1Click();

    QGroupBox* GBoxMonitor = nullptr;
    QPlainTextEdit* MonitorGSM = nullptr;
    QWidget* rightPnl = nullptr;
    QGroupBox* GBoxSMSOnOff1 = nullptr;
    QCheckBox* chbSmsNotific1 = nullptr;  // "Разрешить"
    QCheckBox* chbSmsNotific = nullptr;   // the traffic mirror
    QPushButton* SpeedButton1 = nullptr;  // "Выход"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildControls();
    void FormActivate();
    void Proceed(int level);
    TGsmManager* Gsm() const;

    TGlobal& global_;
    const TOperatorServices& operators_;
    TWindowStack& stack_;
    QString balance_;
    bool opened_ = false;  // activated since it was last hidden
};

}  // namespace norva
