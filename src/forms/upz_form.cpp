/*
 * Lets the operator pick a zone, choose its work mode and write that mode to the zone after an
 * access check. The zone number comes from the number entry or from a row of the zone table;
 * either way it lands in zoneNumberEditbox, whose change signal loads the zone's current mode into
 * the buttons. The mode buttons alter only what is displayed and the hidden label ZnWmLbl, and
 * Apply later reads number and mode back from these two widgets. Activation refills the table, and
 * hiding an activated window clears the number.
 */
#include "forms/upz_form.h"

#include "core/core.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "forms/form_widgets.h"
#include "forms/window_stack.h"
#include "model/zone.h"
#include "model/zone_manager.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace norva {

namespace {

const QString kUpzGrey = QStringLiteral("#808080");
const QString kUpzYellow = QStringLiteral("#ffff00");
const QString kUpzRed = QStringLiteral("#ff0000");
const QString kShowZones = QStringLiteral("Просмотр Зон");
// Modes are handled as text here and compared with QString::number of a zone's WorkMode(), so
// these must stay the plain decimal form of the numbers; Apply turns them back into an int.
const QString kManual = QStringLiteral("3");
const QString kAutomatic = QStringLiteral("2");
}  // namespace

Tupzform::Tupzform(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack)
    : global_(global), operators_(operators), stack_(stack)
{
    setObjectName(QStringLiteral("upzform"));
    setWindowTitle(QStringLiteral("Установка Параметров Зон"));
    BuildControls();
    setCursor(Qt::BlankCursor);
    stack_.AddActivatedOnce(this, opened_, [this] { FormActivate(); });
}

void Tupzform::BuildControls()
{
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#upzform { background-color: #011b40; } QLabel { color: white; }"
                                 "QPushButton { font-size: 27px; }"));
    QFont font = this->font();
    font.setPixelSize(27);
    setFont(font);
    QFont big = font;
    big.setPixelSize(42);

    auto* layout = new QVBoxLayout(this);
    auto* main = new QWidget(this);
    main->setObjectName(QStringLiteral("ZoneDescPnl"));
    auto* mainLayout = new QVBoxLayout(main);
    TitleLbl = new QLabel(QStringLiteral("УСТАНОВКА ПАРАМЕТРОВ ЗОН"), main);
    QFont title = big;
    title.setUnderline(true);
    TitleLbl->setFont(title);
    TitleLbl->setStyleSheet(QStringLiteral("color: #fffbf0;"));
    TitleLbl->setAlignment(Qt::AlignCenter);
    mainLayout->addWidget(TitleLbl);

    auto* zoneRow = new QHBoxLayout;
    auto* zoneLbl = new QLabel(QStringLiteral("Зона"), main);
    zoneLbl->setFont(big);
    zoneNumberEditbox = new QLineEdit(main);
    zoneNumberEditbox->setFont(big);
    // Read-only keeps typed text out: the number comes from the number entry or the table.
    // QLineEdit has no clicked signal, so the event filter catches the mouse release instead.
    zoneNumberEditbox->setReadOnly(true);
    zoneNumberEditbox->installEventFilter(this);
    zoneRangeLbl = new QLabel(main);
    zoneRangeLbl->setMinimumWidth(300);
    zoneRow->addWidget(zoneLbl);
    zoneRow->addWidget(zoneNumberEditbox);
    zoneRow->addWidget(zoneRangeLbl);
    zoneRow->addStretch(1);
    mainLayout->addLayout(zoneRow);

    auto* modeLbl = new QLabel(QStringLiteral("Вид пуска"), main);
    modeLbl->setFont(big);
    mainLayout->addWidget(modeLbl);
    auto* modeRow = new QHBoxLayout;
    SpeedButton1 = BarButton(QStringLiteral("Ручной"), 506, main);
    SpeedButton2 = BarButton(QStringLiteral("Автоматический"), 0, main);
    modeRow->addWidget(SpeedButton1);
    modeRow->addWidget(SpeedButton2, 1);
    mainLayout->addLayout(modeRow);
    mainLayout->addStretch(1);
    // Never shown: the label stores the chosen mode as text between SetZoneModeButtons and Apply.
    // Its initial "0" stands for no mode chosen, and Apply refuses it.
    ZnWmLbl = new QLabel(QStringLiteral("0"), main);
    ZnWmLbl->hide();
    layout->addWidget(main, 1);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("BtnsPnl"));
    // ShowZoneList subtracts the same 150 from the window height to leave room for this bar, so
    // the two values must change together.
    bar->setFixedHeight(150);
    auto* barLayout = new QHBoxLayout(bar);
    // The member names run against the captions: downBtn moves the selection up and updtn moves it
    // down.
    downBtn = BarButton(QStringLiteral("Вверх"), 200, bar);
    updtn = BarButton(QStringLiteral("Вниз"), 200, bar);
    showZnPnl = BarButton(kShowZones, 0, bar);
    EnterButton = BarButton(QStringLiteral("Ввод"), 200, bar);
    ExitBtn = BarButton(QStringLiteral("Выход"), 200, bar);
    barLayout->addWidget(downBtn);
    barLayout->addWidget(updtn);
    barLayout->addWidget(showZnPnl, 1);
    barLayout->addWidget(EnterButton);
    barLayout->addWidget(ExitBtn);
    layout->addWidget(bar);

    // Over the main panel while it shows.
    ZoneListPnl = new QWidget(this);
    // The panel belongs to no layout, so it takes no space from the main panel; ShowZoneList gives
    // it its geometry.
    ZoneListPnl->setObjectName(QStringLiteral("ZoneListPnl"));
    auto* listLayout = new QVBoxLayout(ZoneListPnl);
    listLayout->setContentsMargins(0, 0, 0, 0);
    zonesSG = new QTableWidget(ZoneListPnl);
    zonesSG->setColumnCount(8);
    zonesSG->setHorizontalHeaderLabels({QStringLiteral("№ зоны"), QStringLiteral("Реж."), QStringLiteral("Здание"),
                                        QStringLiteral("Этаж"), QStringLiteral("Помещение"),
                                        QStringLiteral("Ответственный"), QStringLiteral("Телефон"),
                                        QStringLiteral("Размещение")});
    // One width for each of the eight columns. RefreshZoneList later fits columns 0 and 3 to 7 to
    // their contents, so after a refresh only columns 1 and 2 still have the 55 and 100 set here.
    const int widths[] = {40, 55, 100, 70, 150, 350, 210, 943};
    for (int c = 0; c < 8; ++c)
        zonesSG->setColumnWidth(c, widths[c]);
    zonesSG->setSelectionBehavior(QAbstractItemView::SelectRows);
    zonesSG->setSelectionMode(QAbstractItemView::SingleSelection);
    zonesSG->setEditTriggers(QAbstractItemView::NoEditTriggers);
    zonesSG->verticalHeader()->hide();
    zonesSG->setStyleSheet(QStringLiteral("QTableWidget { color: white; background-color: #2f3485; font-size: 27px; }"));
    listLayout->addWidget(zonesSG);
    ZoneListPnl->hide();

    // textChanged also fires for setText, so a number from the number entry and one from the table
    // both load the zone's mode. Setting the same text again emits nothing and leaves a mode
    // chosen with the buttons in place.
    connect(zoneNumberEditbox, &QLineEdit::textChanged, this, &Tupzform::zoneNumberEditboxChange);
    connect(SpeedButton1, &QPushButton::clicked, this, &Tupzform::SpeedButton1Click);
    connect(SpeedButton2, &QPushButton::clicked, this, &Tupzform::SpeedButton2Click);
    connect(showZnPnl, &QPushButton::clicked, this, &Tupzform::showZnPnlClick);
    connect(downBtn, &QPushButton::clicked, this, &Tupzform::downBtnClick);
    connect(updtn, &QPushButton::clicked, this, &Tupzform::updtnClick);
    connect(zonesSG, &QTableWidget::cellDoubleClicked, this, &Tupzform::zonesSGDblClick);
    connect(EnterButton, &QPushButton::clicked, this, &Tupzform::EnterButtonClick);
    connect(ExitBtn, &QPushButton::clicked, this, &Tupzform::ExitBtnClick);
}

void Tupzform::Open() { stack_.Show(this); }

bool Tupzform::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == zoneNumberEditbox && event->type() == QEvent::MouseButtonRelease)
        zoneNumberEditboxClick();
    return QWidget::eventFilter(watched, event);
}

void Tupzform::hideEvent(QHideEvent* event)
{
    // FormClose runs only if the window had been activated, so the flag has to be tested before it
    // is reset.
    if (opened_)
        FormClose();
    opened_ = false;
    QWidget::hideEvent(event);
}

void Tupzform::FormActivate()
{
    ShowZoneList(false);
    Paint(SpeedButton1, kUpzGrey);
    Paint(SpeedButton2, kUpzGrey);
    RefreshZoneList();
}

void Tupzform::FormClose()
{
    // Clearing emits textChanged with an empty text, which zoneNumberEditboxChange ignores, so the
    // mode buttons are not touched here.
    zoneNumberEditbox->clear();
    ShowZoneList(false);
}

void Tupzform::Paint(QPushButton* button, const QString& color)
{
    // This replaces the button's own style sheet as a whole; the colour is also kept as a
    // property, where it can be read without parsing the sheet.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; }").arg(color));
    button->setProperty("modeColor", color);
}

void Tupzform::ShowZoneList(bool show)
{
    if (show) {
        // The size is taken from the window at the moment of showing: a 1000 by 800 window gives a
        // list of 1000 by 650. raise() puts the list above its sibling, the main panel.
        ZoneListPnl->setGeometry(0, 0, width(), height() - 150);
        ZoneListPnl->show();
        ZoneListPnl->raise();
    } else {
        ZoneListPnl->hide();
    }
    showZnPnl->setText(show ? QStringLiteral("Скрыть") : kShowZones);
}

// Any mode other than "3" paints the automatic button red, while the label keeps the exact text.
// For "3" the manual button turns yellow and the other grey.
void Tupzform::SetZoneModeButtons(const QString& mode)
{
    const bool manual = mode == kManual;
    Paint(SpeedButton1, manual ? kUpzYellow : kUpzGrey);
    Paint(SpeedButton2, manual ? kUpzGrey : kUpzRed);
    ZnWmLbl->setText(mode);
}

void Tupzform::RefreshZoneList()
{
    auto* zones = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TZoneManager>(TSlot::Zone) : nullptr;
    const int count = zones ? zones->ZoneCount() : 0;
    // Dropping all rows first deletes their items, so a repeated refresh adds no duplicates.
    // Without a zone manager the table stays empty and the range label reads "(1 до 0)".
    zonesSG->setRowCount(0);
    for (int i = 0; i < count; ++i) {
        const Tzone* zone = zones->ZoneAt(i);
        if (!zone)
            continue;
        // The order must follow the header labels set in BuildControls, and the number must stay
        // in column 0, where PickCurrentRow reads it.
        const QStringList cells{zone->NumberText(), zone->WorkModeName(zone->WorkMode()), zone->Building,
                                zone->Floor,        zone->Nickname,                      zone->Person,
                                zone->CellPhone,    zone->RoomNumber};
        // Rows are appended at the current end and not at index i, so a skipped null zone leaves
        // no gap. With five entries and one of them null, the table has four rows while the label
        // shows 5.
        const int row = zonesSG->rowCount();
        zonesSG->insertRow(row);
        for (int c = 0; c < cells.size(); ++c)
            zonesSG->setItem(row, c, new QTableWidgetItem(cells[c]));
    }
    zoneRangeLbl->setText(QStringLiteral("(1 до %1)").arg(count));
    // Has to follow the filling, because the widths are computed from the cells present at the
    // time.
    for (int c : {0, 3, 4, 5, 6, 7})
        zonesSG->resizeColumnToContents(c);
}

void Tupzform::zoneNumberEditboxClick()
{
    INumberEntry* entry = operators_.numberEntry;
    // A click while the entry still waits for an answer is ignored, so no second request is
    // started.
    if (!entry || entry->IsWaiting())
        return;
    TNumberRequest request;
    request.prompt = QStringLiteral("Номер зоны");
    request.minimum = 1;
    request.maximum = 65025;
    // The answer arrives through a callback, possibly after the window is gone. A cancelled entry
    // leaves the old number standing.
    entry->AskNumber(request, [self = QPointer<Tupzform>(this)](const TNumberAnswer& answer) {
        if (self && answer.accepted)
            self->zoneNumberEditbox->setText(answer.text.trimmed());
    });
}

void Tupzform::zoneNumberEditboxChange()
{
    const QString text = zoneNumberEditbox->text();
    if (text.trimmed().isEmpty())
        return;
    auto* zones = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TZoneManager>(TSlot::Zone) : nullptr;
    // A number without a matching zone changes neither the buttons nor the stored mode; Apply
    // looks the zone up again and stops if there is none.
    if (const Tzone* zone = zones ? zones->FindZone(text) : nullptr)
        SetZoneModeButtons(QString::number(zone->WorkMode()));
}

void Tupzform::SpeedButton1Click() { SetZoneModeButtons(kManual); }

void Tupzform::SpeedButton2Click() { SetZoneModeButtons(kAutomatic); }

// isHidden reports the panel's own state, whether or not its parent window is visible at the
// moment.
void Tupzform::showZnPnlClick() { ShowZoneList(ZoneListPnl->isHidden()); }

void Tupzform::downBtnClick()
{
    // Stops at row 0, and does nothing when no row is current, since currentRow() is then -1.
    if (zonesSG->currentRow() > 0)
        zonesSG->setCurrentCell(zonesSG->currentRow() - 1, 0);
}

void Tupzform::updtnClick()
{
    // With no current row the sum is -1 + 1 = 0, so the first press selects row 0 if the table has
    // one. On the last of five rows, 4 + 1 < 5 fails and the selection stays.
    if (zonesSG->currentRow() + 1 < zonesSG->rowCount())
        zonesSG->setCurrentCell(zonesSG->currentRow() + 1, 0);
}

void Tupzform::PickCurrentRow()
{
    // Without a current row item() returns null; the number is kept and the list closes all the
    // same.
    if (const QTableWidgetItem* cell = zonesSG->item(zonesSG->currentRow(), 0))
        zoneNumberEditbox->setText(cell->text());
    ShowZoneList(false);
}

void Tupzform::zonesSGDblClick() { PickCurrentRow(); }

void Tupzform::EnterButtonClick()
{
    // The button has two roles: with the list open it only takes over the selected row, and it
    // needs another press with the list closed to apply the mode.
    if (!ZoneListPnl->isHidden()) {
        PickCurrentRow();
        return;
    }
    Apply();
}

void Tupzform::ExitBtnClick()
{
    ShowZoneList(false);
    stack_.Hide(this);
}

void Tupzform::Apply()
{
    if (zoneNumberEditbox->text().trimmed().isEmpty() || ZnWmLbl->text() == u"0")
        return;
    IAccessGate* gate = operators_.accessGate;
    if (!gate) {
        global_.Log(QStringLiteral("Установка параметров зон: нет окна пароля, режим не изменён"));
        return;
    }
    if (gate->IsWaiting())
        return;
    // Number and mode are read when the answer arrives, not when the button was pressed. A level
    // below 2 changes nothing and leaves the window open.
    gate->AskLevel([self = QPointer<Tupzform>(this)](int level) {
        if (!self || level < 2)
            return;
        TGlobal& global = self->global_;
        auto* zones = global.ManagerDispatcher ? global.ManagerDispatcher->Get<TZoneManager>(TSlot::Zone) : nullptr;
        Tzone* zone = zones ? zones->FindZone(self->zoneNumberEditbox->text()) : nullptr;
        if (!zone)
            return;
        bool isNumber = false;
        // SetZoneModeButtons is public and stores any text it is given, so the conversion is
        // checked before the zone is touched.
        const int mode = self->ZnWmLbl->text().toInt(&isNumber);
        if (!isNumber)
            return;
        zone->SetWorkMode(mode);
        // The context must be filled before AddEvent so that the zone number is there when the
        // event is added; Clear removes values left from earlier use.
        if (TAliase* context = global.EventContext.get()) {
            context->Clear();
            context->SetValue(QStringLiteral("zonenum"), zone->NumberText());
        }
        // The event may reload the installation: the zone is found again after it.
        const QString number = zone->NumberText();
        // Mode 2 adds event "15" and then resets the zone's devices of type 111, even when there
        // is no Core to take the event. Any other mode, such as 3, adds event "47" and resets
        // nothing.
        if (mode == 2) {
            if (global.Core)
                global.Core->AddEvent(QStringLiteral("15"));
            if (Tzone* again = zones->FindZone(number))
                again->ResetDevicesOfType(111);
        } else if (global.Core) {
            global.Core->AddEvent(QStringLiteral("47"));
        }
    });
}

}  // namespace norva
