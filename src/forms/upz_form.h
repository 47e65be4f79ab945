#pragma once

#include <QString>
#include <QWidget>

class QHideEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace norva {

class TGlobal;
struct TOperatorServices;
class TWindowStack;

// Zone work modes: a zone's start of extinguishing switched between manual
// ("3") and automatic ("2"), behind the password, announced as event "47"
// or "15".
class Tupzform : public QWidget {
    Q_OBJECT
public:
    Tupzform(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack);

    // Shows the window; its activation greys the mode buttons and refills the table.
    void Open();

    void SetZoneModeButtons(const QString& mode);
    void RefreshZoneList();

    void zoneNumberEditboxClick();
    void zoneNumberEditboxChange();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void showZnPnlClick();
    void downBtnClick();
    void updtnClick();
    void zonesSGDblClick();
    void EnterButtonClick();
    void ExitBtnClick();

    QLabel* TitleLbl = nullptr;
    QLineEdit* zoneNumberEditbox = nullptr;
    QLabel* zoneRangeLbl = nullptr;
    QPushButton* SpeedButton1 = nullptr;  // "Ручной"
    QPushButton* SpeedButton2 = nullptr;  // "Автоматический"
    QLabel* ZnWmLbl = nullptr;
    QWidget* ZoneListPnl = nullptr;
    QTableWidget* zonesSG = nullptr;
    QPushButton* downBtn = nullptr;  // "Вверх"
    QPushButton* updtn = nullptr;    // "Вниз"
    QPushButton* showZnPnl = nullptr;
    QPushButton* EnterButton = nullptr;
    QPushButton* ExitBtn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildControls();
    void FormActivate();
    void FormClose();
    void ShowZoneList(bool show);
    void PickCurrentRow();
    void Apply();
    static void Paint(QPushButton* button, const QString& color);

    TGlobal& global_;
    const TOperatorServices& operators_;
    TWindowStack& stack_;
    bool opened_ = false;  // activated since it was last hidden
};

}  // namespace norva
