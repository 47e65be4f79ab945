#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTabWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace norva {

class TGlobal;
struct TOperatorServices;

// What the frame composer reads from its edits.
struct TFrameFields {
    QString kind = QStringLiteral("e");
    QString code, subId, sysId, shnum;  // decimal
    QString length;                     // as typed
    std::array<QString, 8> data;        // as typed
};

// Kind letter, the packed identifier in 8 hex digits, the length and the data
// texts as typed, CR.
QString ComposeCanLine(const TFrameFields& fields);

// The service engineer's bench on the main window's engineering panel: test
// frames and events into the engine, messages to any manager, the UDP link,
// the Modbus port, loop registration and the monitored control lines.
class TEngineeringPage : public QTabWidget {
    Q_OBJECT
public:
    // `dpnl` is the main window's small list panel, filled here.
    TEngineeringPage(TGlobal& global, const TOperatorServices& operators, QWidget* dpnl, QWidget* parent);

    TFrameFields Fields() const;
    // "Show Log": the log window.
    void SetShowLog(std::function<void()> show) { showLog_ = std::move(show); }

    // Frame composer.
    void FillSubIdCB();
    void SubIdCBSelect();
    void FillTestEventCB();
    void testEventCBSelect();
    void sendToNewCoreBtnClick();
    void ToEdtClick();
    void Button2Click();  // "Всем"
    // Core page.
    void SendToCoreCanMsgClick();
    void sendEventIdToCoreClick();
    void ManySendToCoreCanMsgClick();
    void ParseCanMsgClick();
    // Managers.
    void FillMngNameCB();
    void MngNameCBSelect();
    void MngCmdBtnClick();
    // Loop registration, control lines, main page.
    void arShnumEdtClick();
    void Button3Click();
    void ApplyControl(int index);
    void dieButtonClick();
    void getMbPortClick();
    void setMbPortClick();
    void UdpSendAllBtnClick();
    void UdpReciveClick();
    void EmergencyPulse(bool start);
    // DPnl.
    void DPnlSaveClick();
    void DPnlCloseClick();

    QLineEdit* CodeEdt = nullptr;
    QLineEdit* SubIdEdt = nullptr;
    QLineEdit* SysIdEdt = nullptr;
    QLineEdit* ShnumEdt = nullptr;
    QLineEdit* LenEdt = nullptr;
    std::array<QLineEdit*, 8> dataEdt{};
    QLineEdit* chanelEdt = nullptr;
    QCheckBox* auCHK = nullptr;
    QCheckBox* ToCanChkBox = nullptr;
    QComboBox* SubIdCB = nullptr;
    QComboBox* testEventCB = nullptr;
    QPushButton* sendToNewCoreBtn = nullptr;
    QPushButton* ToEdtBtn = nullptr;
    QPushButton* Button2 = nullptr;

    QLineEdit* ToCoreCanMsgEdt = nullptr;
    QLineEdit* event_idEdt = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QLineEdit* canMsgEdt2 = nullptr;

    QComboBox* MngNameCB = nullptr;
    QComboBox* managerActionCB = nullptr;
    QLineEdit* MngParamsEdt = nullptr;
    QPushButton* MngCmdBtn = nullptr;

    QLineEdit* arShnumEdt = nullptr;
    QPushButton* Button3 = nullptr;

    // Per control line: monitoring "Вкл", normal position "Вкл".
    std::array<QPushButton*, 3> monitorOn{};
    std::array<QPushButton*, 3> normalOn{};
    std::array<QPushButton*, 3> applyBtn{};

    QPushButton* dieButton = nullptr;
    QPushButton* showLogBtn = nullptr;
    QLineEdit* UdpSendEdt = nullptr;
    QLineEdit* UdpReciveEdt = nullptr;
    QLineEdit* ModbusPortEdt = nullptr;

    QListWidget* Dlb = nullptr;

private:
    void BuildMainPage();
    void BuildComposerPage();
    void BuildExtendedPage();
    void BuildCorePage();
    void BuildManagersPage();
    void BuildAutoRegPage();
    void BuildControlPage();
    void BuildDPnl();
    void SendToManager(const QString& manager, int code, const QString& text);

    struct TComboEntry {
        int sysId = 0, channel = 0, address = -1;  // address -1: a loop
    };

    TGlobal& global_;
    const TOperatorServices& operators_;
    QWidget* dpnl_;
    std::function<void()> showLog_;
    QList<TComboEntry> subIdEntries_;
    QList<QStringList> ruleRows_;  // code, data0..data7 of testEventCB's entries
};

}  // namespace norva
