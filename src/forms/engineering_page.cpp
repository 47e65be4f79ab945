/*
 * Gives an engineer tabs of manual controls that push hand-made input into the running program:
 * CAN lines, core events, manager commands, UDP texts, the Modbus port, emergency inputs and
 * control lines. The composer's edits are shared state: picks in its combo boxes write into them,
 * and Fields() with ComposeCanLine() turns them into one line at the moment it is needed. Combo
 * boxes filled from loops or rules have parallel lists matched by index, so both must be filled in
 * step. Managers, the core and operator services may be absent, and handlers test for them when
 * they run.
 */
#include "forms/engineering_page.h"

#include "core/can_line.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/text_grid.h"
#include "core/manager_dispatcher.h"
#include "devices/udp_manager.h"
#include "modbus/modbus_server_manager.h"
#include "model/a_device.h"
#include "model/exit_control_manager.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace norva {

namespace {

// Closes the combo lists as a way out. It has no entry in the parallel lists, and the manager
// handlers recognise it by comparing this text.
const QString kCancelItem = QStringLiteral("-Отмена-");

// Pads to two upper-case digits: 7 gives "07" and 187 gives "BB". Two is a minimum, so a value
// above 255 comes out longer.
QString Hex2(int value) { return QStringLiteral("%1").arg(value, 2, 16, QChar(u'0')).toUpper(); }

// Reads decimal, not hex: "16" becomes 0x10. Text that is no decimal number gives 0, and larger
// values keep their low eight bits, so 300 becomes 44.
quint8 Byte(const QString& text) { return static_cast<quint8>(text.toInt()); }

QLineEdit* Edit(QWidget* parent, const QString& name, const QString& text)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    return edit;
}

QPushButton* PageButton(QWidget* parent, const QString& text, const QString& name)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

// Taps on an edit that opens a keypad.
class TTapFilter : public QObject {
public:
    TTapFilter(QObject* parent, std::function<void()> tapped) : QObject(parent), tapped_(std::move(tapped)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The callback waits for the event loop, so the edit finishes handling the release before
        // a keypad opens. With the filter as context, a pending call is dropped if the filter is
        // destroyed first.
        if (event->type() == QEvent::MouseButtonRelease)
            QTimer::singleShot(0, this, tapped_);
        return false;
    }

private:
    std::function<void()> tapped_;
};

}  // namespace

// Joins the kind, the packed id as eight upper-case hex digits, the length, the data texts and a
// closing carriage return. The four id fields are read as decimal numbers, while the length and
// data go in exactly as typed. With the page's initial values the line is "e", the id, "7" and
// then "04BBCCDDEEFF1101".
QString ComposeCanLine(const TFrameFields& f)
{
    const quint32 id = PackCanId(Byte(f.code), Byte(f.subId), Byte(f.sysId), Byte(f.shnum));
    QString line = f.kind + QStringLiteral("%1").arg(id, 8, 16, QChar(u'0')).toUpper() + f.length;
    for (const QString& data : f.data)
        line += data;
    return line + u'\r';
}

TEngineeringPage::TEngineeringPage(TGlobal& global, const TOperatorServices& operators, QWidget* dpnl, QWidget* parent)
    : QTabWidget(parent), global_(global), operators_(operators), dpnl_(dpnl)
{
    setObjectName(QStringLiteral("EngineeringPages"));
    // The main window's white text would sit on the style's light selected
    // tab: each tab gets its own colours and a readable size.
    tabBar()->setStyleSheet(QStringLiteral(
        "QTabBar::tab { color: white; background: rgb(40, 70, 120); font-size: 22px; padding: 8px 18px; }"
        "QTabBar::tab:selected { color: rgb(1, 27, 64); background: white; }"));
    // The order of these calls is the order of the tabs. BuildDPnl() adds no tab; it fills the
    // panel that was passed in from outside.
    BuildMainPage();
    BuildComposerPage();
    BuildExtendedPage();
    BuildCorePage();
    BuildManagersPage();
    BuildAutoRegPage();
    BuildControlPage();
    BuildDPnl();
}

void TEngineeringPage::BuildMainPage()
{
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    dieButton = PageButton(page, QStringLiteral("DIE"), QStringLiteral("dieButton"));
    showLogBtn = PageButton(page, QStringLiteral("Show Log"), QStringLiteral("showLogBtn"));
    form->addRow(dieButton, showLogBtn);
    UdpSendEdt = Edit(page, QStringLiteral("UdpSendEdt"), QStringLiteral("zonenum=3;request_a=zone_event;value=7;"));
    auto* udpSend = PageButton(page, QStringLiteral("UDP всем"), QStringLiteral("UdpSendAllBtn"));
    form->addRow(udpSend, UdpSendEdt);
    UdpReciveEdt = Edit(page, QStringLiteral("UdpReciveEdt"),
                        QStringLiteral("project=demo;adress=All;sender=ppkp2;request_a=syncAll;"));
    auto* udpReceive = PageButton(page, QStringLiteral("UDP принять"), QStringLiteral("UdpRecive"));
    form->addRow(udpReceive, UdpReciveEdt);
    auto* modbus = new QGroupBox(QStringLiteral("ModbusPort"), page);
    auto* modbusRow = new QHBoxLayout(modbus);
    ModbusPortEdt = Edit(modbus, QStringLiteral("ModbusPortEdt"), QStringLiteral("1502"));
    auto* get = PageButton(modbus, QStringLiteral("Get"), QStringLiteral("getMbPort"));
    auto* set = PageButton(modbus, QStringLiteral("Set"), QStringLiteral("setMbPort"));
    modbusRow->addWidget(ModbusPortEdt);
    modbusRow->addWidget(get);
    modbusRow->addWidget(set);
    form->addRow(modbus);
    connect(dieButton, &QPushButton::clicked, this, &TEngineeringPage::dieButtonClick);
    // showLog_ is looked up at the click, so the callback may be set after the page is built, and
    // without one the button does nothing.
    connect(showLogBtn, &QPushButton::clicked, this, [this] {
        if (showLog_)
            showLog_();
    });
    connect(udpSend, &QPushButton::clicked, this, &TEngineeringPage::UdpSendAllBtnClick);
    connect(udpReceive, &QPushButton::clicked, this, &TEngineeringPage::UdpReciveClick);
    connect(get, &QPushButton::clicked, this, &TEngineeringPage::getMbPortClick);
    connect(set, &QPushButton::clicked, this, &TEngineeringPage::setMbPortClick);
    addTab(page, QStringLiteral("Основные"));
}

void TEngineeringPage::BuildComposerPage()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    auto* ids = new QHBoxLayout;
    CodeEdt = Edit(page, QStringLiteral("CodeEdt"), QStringLiteral("04"));
    SubIdEdt = Edit(page, QStringLiteral("SubIdEdt"), QStringLiteral("00"));
    SysIdEdt = Edit(page, QStringLiteral("SysIdEdt"), QStringLiteral("01"));
    ShnumEdt = Edit(page, QStringLiteral("ShnumEdt"), QStringLiteral("00"));
    LenEdt = Edit(page, QStringLiteral("LenEdt"), QStringLiteral("7"));
    chanelEdt = Edit(page, QStringLiteral("chanelEdt"), QStringLiteral("e"));
    for (auto* edit : {chanelEdt, CodeEdt, SubIdEdt, SysIdEdt, ShnumEdt, LenEdt})
        ids->addWidget(edit);
    column->addLayout(ids);
    auto* data = new QHBoxLayout;
    const QStringList initial{"04", "BB", "CC", "DD", "EE", "FF", "11", "01"};
    for (int i = 0; i < 8; ++i) {
        dataEdt[i] = Edit(page, QStringLiteral("dataEdt%1").arg(i), initial[i]);
        data->addWidget(dataEdt[i]);
        // A single digit gets a leading zero when editing ends, so "7" becomes "07". The composer
        // joins these texts unpadded, and a lone digit would shift each byte after it by half a
        // byte.
        connect(dataEdt[i], &QLineEdit::editingFinished, this, [edit = dataEdt[i]] {
            if (edit->text().size() == 1)
                edit->setText(u'0' + edit->text());
        });
    }
    column->addLayout(data);
    auto* choices = new QHBoxLayout;
    auCHK = new QCheckBox(QStringLiteral("АУ"), page);
    ToCanChkBox = new QCheckBox(QStringLiteral("toCAN"), page);
    SubIdCB = new QComboBox(page);
    SubIdCB->setObjectName(QStringLiteral("SubIdCB"));
    testEventCB = new QComboBox(page);
    testEventCB->setObjectName(QStringLiteral("testEventCB"));
    testEventCB->setPlaceholderText(QStringLiteral("Тестируемое событие"));
    // The list type is spelled out because the widgets have different classes, from which a plain
    // braced list could not deduce one element type.
    for (QWidget* w : std::initializer_list<QWidget*>{auCHK, ToCanChkBox, SubIdCB, testEventCB})
        choices->addWidget(w);
    column->addLayout(choices);
    auto* buttons = new QHBoxLayout;
    sendToNewCoreBtn = PageButton(page, QStringLiteral("Отправить"), QStringLiteral("sendToNewCoreBtn"));
    ToEdtBtn = PageButton(page, QStringLiteral("ToEDT"), QStringLiteral("ToEdtBtn"));
    Button2 = PageButton(page, QStringLiteral("Всем"), QStringLiteral("Button2"));
    for (auto* b : {sendToNewCoreBtn, ToEdtBtn, Button2})
        buttons->addWidget(b);
    column->addLayout(buttons);
    column->addStretch();
    // The loops are read when the page comes up: they are loaded after start.
    connect(this, &QTabWidget::currentChanged, this, [this, page](int index) {
        if (widget(index) == page)
            FillSubIdCB();
    });
    connect(auCHK, &QCheckBox::toggled, this, [this] { FillSubIdCB(); });
    // activated fires for a choice made by the user, not for setCurrentIndex(). Refilling a box
    // therefore does not overwrite the edits, and code that selects an entry itself has to call
    // the handler too.
    connect(SubIdCB, &QComboBox::activated, this, [this] { SubIdCBSelect(); });
    connect(testEventCB, &QComboBox::activated, this, [this] { testEventCBSelect(); });
    // The rules on offer depend on the type of the addressed loop or device, so typing a new
    // address by hand reloads them just as a pick from SubIdCB does.
    for (auto* edit : {ShnumEdt, SysIdEdt, SubIdEdt})
        connect(edit, &QLineEdit::editingFinished, this, &TEngineeringPage::FillTestEventCB);
    connect(sendToNewCoreBtn, &QPushButton::clicked, this, &TEngineeringPage::sendToNewCoreBtnClick);
    connect(ToEdtBtn, &QPushButton::clicked, this, &TEngineeringPage::ToEdtClick);
    connect(Button2, &QPushButton::clicked, this, &TEngineeringPage::Button2Click);
    addTab(page, QStringLiteral("Шс И Ау "));
}

void TEngineeringPage::BuildExtendedPage()
{
    auto* page = new QWidget(this);
    auto* row = new QHBoxLayout(page);
    auto* start = PageButton(page, QStringLiteral("Пуск"), QStringLiteral("StartToggle"));
    auto* stop = PageButton(page, QStringLiteral("Останов"), QStringLiteral("StopToggle"));
    row->addWidget(start);
    row->addWidget(stop);
    connect(start, &QPushButton::clicked, this, [this] { EmergencyPulse(true); });
    connect(stop, &QPushButton::clicked, this, [this] { EmergencyPulse(false); });
    addTab(page, QStringLiteral("Расширенные"));
}

void TEngineeringPage::BuildCorePage()
{
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    ToCoreCanMsgEdt = Edit(page, QStringLiteral("ToCoreCanMsgEdt"), QStringLiteral("e106000208033E5A6969686500"));
    auto* send = PageButton(page, QStringLiteral("SendToCoreCanMSg"), QStringLiteral("SendToCoreCanMSg"));
    form->addRow(send, ToCoreCanMsgEdt);
    event_idEdt = Edit(page, QStringLiteral("event_idEdt"), QStringLiteral("19"));
    auto* event = PageButton(page, QStringLiteral("sendEventIdToCore"), QStringLiteral("sendEventIdToCore"));
    form->addRow(event, event_idEdt);
    Memo2 = new QPlainTextEdit(page);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    auto* many = PageButton(page, QStringLiteral("ManySendToCoreCanMSG"), QStringLiteral("ManySendToCoreCanMSG"));
    form->addRow(many, Memo2);
    canMsgEdt2 = Edit(page, QStringLiteral("canMsgEdt2"), QString());
    auto* parse = PageButton(page, QStringLiteral("ParseCanMsg"), QStringLiteral("ParseCanMsg"));
    form->addRow(parse, canMsgEdt2);
    auto* dump = PageButton(page, QStringLiteral("saveDump"), QStringLiteral("Button10"));
    form->addRow(dump);
    connect(send, &QPushButton::clicked, this, &TEngineeringPage::SendToCoreCanMsgClick);
    connect(event, &QPushButton::clicked, this, &TEngineeringPage::sendEventIdToCoreClick);
    connect(many, &QPushButton::clicked, this, &TEngineeringPage::ManySendToCoreCanMsgClick);
    connect(parse, &QPushButton::clicked, this, &TEngineeringPage::ParseCanMsgClick);
    connect(dump, &QPushButton::clicked, this, [this] {
        if (global_.Core)
            global_.Core->SaveRxDump();
    });
    addTab(page, QStringLiteral("Управление Ядром"));
}

void TEngineeringPage::BuildManagersPage()
{
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    MngNameCB = new QComboBox(page);
    MngNameCB->setObjectName(QStringLiteral("MngNameCB"));
    managerActionCB = new QComboBox(page);
    managerActionCB->setObjectName(QStringLiteral("managerActionCB"));
    MngParamsEdt = Edit(page, QStringLiteral("MngParamsEdt"), QString());
    MngCmdBtn = PageButton(page, QStringLiteral("Выполнить"), QStringLiteral("MngCmdBtn"));
    form->addRow(QStringLiteral("Менеджер"), MngNameCB);
    form->addRow(QStringLiteral("Действие"), managerActionCB);
    form->addRow(QStringLiteral("Параметры"), MngParamsEdt);
    form->addRow(MngCmdBtn);
    connect(MngNameCB, &QComboBox::activated, this, [this] { MngNameCBSelect(); });
    connect(MngCmdBtn, &QPushButton::clicked, this, &TEngineeringPage::MngCmdBtnClick);
    connect(this, &QTabWidget::currentChanged, this, [this, page](int index) {
        // Filled on the first visit only. The cancel item alone brings the count to 1, so later
        // visits keep the list and the current choice.
        if (widget(index) == page && MngNameCB->count() == 0)
            FillMngNameCB();
    });
    addTab(page, QStringLiteral("Менеджеры"));
}

void TEngineeringPage::BuildAutoRegPage()
{
    auto* page = new QWidget(this);
    auto* row = new QHBoxLayout(page);
    arShnumEdt = Edit(page, QStringLiteral("arShnumEdt"), QStringLiteral("1"));
    // Typing is blocked, so the number changes through the keypad that a tap opens, which keeps it
    // within the keypad's range.
    arShnumEdt->setReadOnly(true);
    arShnumEdt->installEventFilter(new TTapFilter(arShnumEdt, [this] { arShnumEdtClick(); }));
    Button3 = PageButton(page, QStringLiteral("авторег"), QStringLiteral("Button3"));
    row->addWidget(arShnumEdt);
    row->addWidget(Button3);
    connect(Button3, &QPushButton::clicked, this, &TEngineeringPage::Button3Click);
    addTab(page, QStringLiteral("Авторег"));
}

void TEngineeringPage::BuildControlPage()
{
    auto* page = new QWidget(this);
    auto* row = new QHBoxLayout(page);
    const QStringList captions{QStringLiteral("Контроль 1"), QStringLiteral("Контроль 2"),
                               QStringLiteral("Контроль РИП")};
    for (int i = 0; i < 3; ++i) {
        auto* group = new QGroupBox(captions[i], page);
        auto* form = new QFormLayout(group);
        // Builds one on/off pair and returns just the "on" button. The button group is exclusive,
        // so an unchecked "on" means "off" and the second button need not be kept.
        const auto pair = [group, form](const QString& caption) {
            auto* on = new QPushButton(QStringLiteral("Вкл"), group);
            auto* off = new QPushButton(QStringLiteral("Выкл"), group);
            auto* buttons = new QButtonGroup(group);
            for (auto* b : {on, off}) {
                b->setCheckable(true);
                buttons->addButton(b);
            }
            // Each pair starts as "off", so pressing apply without touching anything sends "0" for
            // both values.
            off->setChecked(true);
            auto* line = new QHBoxLayout;
            line->addWidget(on);
            line->addWidget(off);
            form->addRow(caption, line);
            return on;
        };
        monitorOn[i] = pair(QStringLiteral("Мониторинг"));
        normalOn[i] = pair(QStringLiteral("Нормальное положение"));
        applyBtn[i] = new QPushButton(QStringLiteral("Применить"), group);
        form->addRow(applyBtn[i]);
        connect(applyBtn[i], &QPushButton::clicked, this, [this, i] { ApplyControl(i); });
        row->addWidget(group);
    }
    addTab(page, QStringLiteral("Контрольные линии"));
}

// The panel belongs to the caller and may be null; then Dlb is not created here, and the button
// handlers that use the list are not connected either.
void TEngineeringPage::BuildDPnl()
{
    if (!dpnl_)
        return;
    auto* column = new QVBoxLayout(dpnl_);
    Dlb = new QListWidget(dpnl_);
    Dlb->setObjectName(QStringLiteral("Dlb"));
    column->addWidget(Dlb);
    auto* row = new QHBoxLayout;
    auto* save = PageButton(dpnl_, QStringLiteral("Сохранить"), QStringLiteral("DPnlSave"));
    auto* close = PageButton(dpnl_, QStringLiteral("Закрыть"), QStringLiteral("DPnlClose"));
    auto* clear = PageButton(dpnl_, QStringLiteral("Очистить"), QStringLiteral("DPnlClear"));
    for (auto* b : {save, close, clear})
        row->addWidget(b);
    column->addLayout(row);
    connect(save, &QPushButton::clicked, this, &TEngineeringPage::DPnlSaveClick);
    connect(close, &QPushButton::clicked, this, &TEngineeringPage::DPnlCloseClick);
    connect(clear, &QPushButton::clicked, Dlb, &QListWidget::clear);
}

TFrameFields TEngineeringPage::Fields() const
{
    TFrameFields f;
    f.kind = chanelEdt->text();
    f.code = CodeEdt->text();
    f.subId = SubIdEdt->text();
    f.sysId = SysIdEdt->text();
    f.shnum = ShnumEdt->text();
    f.length = LenEdt->text();
    for (int i = 0; i < 8; ++i)
        f.data[i] = dataEdt[i]->text();
    return f;
}

// Adds one item per loop, or one per device when auCHK is checked, each with its entry in
// subIdEntries_ at the same index. The cancel item comes last and has no entry. A loop with
// SystemId 1 and Channel 10 is labelled "01.0A" followed by its name.
void TEngineeringPage::FillSubIdCB()
{
    SubIdCB->clear();
    subIdEntries_.clear();
    auto* loops = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf) : nullptr;
    for (int i = 0; loops && i < loops->ShleyfCount(); ++i) {
        TNewShleyf* loop = loops->GetShleyf(i);
        if (!loop)
            continue;
        const QString prefix = Hex2(loop->SystemId) + u'.' + Hex2(loop->Channel);
        if (!auCHK->isChecked()) {
            SubIdCB->addItem(prefix + u' ' + loop->Name);
            // Address -1 marks an entry for the loop itself; SubIdCBSelect() turns it into "00".
            subIdEntries_ << TComboEntry{loop->SystemId, loop->Channel, -1};
            continue;
        }
        for (int d = 0; d < loop->DeviceCount(); ++d) {
            TADevice* device = loop->GetDevice(d);
            if (!device)
                continue;
            SubIdCB->addItem(prefix + u'.' + Hex2(device->Address) + u' ' + loop->Name);
            subIdEntries_ << TComboEntry{loop->SystemId, loop->Channel, device->Address};
        }
    }
    SubIdCB->addItem(kCancelItem);
    SubIdCB->setCurrentIndex(-1);
}

void TEngineeringPage::SubIdCBSelect()
{
    const int index = SubIdCB->currentIndex();
    // The cancel item's index equals the size of subIdEntries_, so this test covers it as well as
    // "nothing selected".
    if (index < 0 || index >= subIdEntries_.size())
        return;
    const TComboEntry& e = subIdEntries_[index];
    // Decimal, as the composer reads its edits.
    SysIdEdt->setText(QString::number(e.sysId));
    ShnumEdt->setText(QString::number(e.channel));
    SubIdEdt->setText(e.address < 0 ? QStringLiteral("00") : QString::number(e.address));
    FillTestEventCB();
}

// Offers the database's event rules for whatever the address edits name. If one of them is no
// number, or the loops or the database are absent, it returns before clearing, so the previous
// choices stay.
void TEngineeringPage::FillTestEventCB()
{
    bool okLoop = false, okSys = false, okSub = false;
    const int shnum = ShnumEdt->text().toInt(&okLoop);
    const int sysId = SysIdEdt->text().toInt(&okSys);
    const int subId = SubIdEdt->text().toInt(&okSub);
    if (!okLoop || !okSys || !okSub)
        return;
    auto* loops = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf) : nullptr;
    if (!loops || !global_.ConfigDB)
        return;
    const bool au = auCHK->isChecked();
    // With auCHK set the type is that of the device at subId, otherwise that of the loop. The same
    // switch picks the rules in the query, where au is compared as the text "true" or "false".
    const int type = au ? loops->DeviceType(sysId, shnum, subId) : loops->ShleyfType(sysId, shnum);
    TTextGrid rows;
    global_.ConfigDB->SelectToGrid(
        QStringLiteral("SELECT description, code, data0, data1, data2, data3, data4, data5, data6, data7 "
                       "FROM events_rules WHERE module_type = ? AND au = ? ORDER BY id"),
        &rows, {type, au ? QStringLiteral("true") : QStringLiteral("false")});
    testEventCB->clear();
    ruleRows_.clear();
    for (int r = 0; r < rows.RowCount(); ++r) {
        const QStringList row = rows.Row(r);
        testEventCB->addItem(row.value(0));
        // The description goes to the box and the other nine columns are kept: index 0 is the code
        // and indexes 1 to 8 are data0 to data7.
        ruleRows_ << row.mid(1, 9);
    }
    testEventCB->addItem(kCancelItem);
    testEventCB->setCurrentIndex(-1);
}

void TEngineeringPage::testEventCBSelect()
{
    const int index = testEventCB->currentIndex();
    if (index < 0 || index >= ruleRows_.size())
        return;
    const QStringList& rule = ruleRows_[index];
    CodeEdt->setText(rule.value(0));
    for (int i = 0; i < 8; ++i)
        if (!rule.value(i + 1).isEmpty())
            dataEdt[i]->setText(Hex2(rule.value(i + 1).toInt() & 0xFF));
}

// Sends by manager name and logs the attempt either way, with a note when no manager took it. The
// log line uses trimmed text, because composed lines end in a carriage return; the manager
// receives the text unchanged.
void TEngineeringPage::SendToManager(const QString& manager, int code, const QString& text)
{
    const bool known = global_.ManagerDispatcher && global_.ManagerDispatcher->SendByName(manager, code, text);
    global_.Log(QStringLiteral("Инженерная страница: менеджеру %1 код %2 текст «%3»%4")
                    .arg(manager)
                    .arg(code)
                    .arg(text.trimmed(), known ? QString() : QStringLiteral(" — менеджер не найден")));
}

void TEngineeringPage::sendToNewCoreBtnClick()
{
    const QString line = ComposeCanLine(Fields());
    // The checkbox chooses the direction: checked hands the line to the CAN manager, unchecked
    // feeds it to the core as if it had been received.
    if (ToCanChkBox->isChecked()) {
        SendToManager(QStringLiteral("New_Can_manager"), 1, line);
        return;
    }
    if (global_.Core)
        global_.Core->ProcessCanMsg(line);
}

// Puts the composed line into the parameter field on the managers tab, from where it can be sent
// with any listed manager action.
void TEngineeringPage::ToEdtClick() { MngParamsEdt->setText(ComposeCanLine(Fields())); }

// Feeds the core the composed frame once for every listed loop or device, changing the address
// each time and keeping the data. The edits and the combo box are left on the last entry.
// ToCanChkBox plays no part here.
void TEngineeringPage::Button2Click()
{
    FillSubIdCB();
    for (int i = 0; i < subIdEntries_.size(); ++i) {
        SubIdCB->setCurrentIndex(i);
        // setCurrentIndex() does not fire activated, so the handler is called by hand to bring the
        // address into the edits before the line is composed.
        SubIdCBSelect();
        if (global_.Core)
            global_.Core->ProcessCanMsg(ComposeCanLine(Fields()));
    }
}

void TEngineeringPage::SendToCoreCanMsgClick()
{
    if (global_.Core)
        global_.Core->AddCanMsg(ToCoreCanMsgEdt->text());
}

void TEngineeringPage::sendEventIdToCoreClick()
{
    // Values left from an earlier event would otherwise accompany this one; the event is sent with
    // an empty context.
    if (global_.EventContext)
        global_.EventContext->Clear();
    if (global_.Core)
        global_.Core->AddEvent(event_idEdt->text());
}

void TEngineeringPage::ManySendToCoreCanMsgClick()
{
    if (!global_.Core)
        return;
    // One message per memo line, added in the order written. Blank lines are passed on as well.
    for (const QString& line : Memo2->toPlainText().split(u'\n'))
        global_.Core->AddCanMsg(line);
}

void TEngineeringPage::ParseCanMsgClick()
{
    if (global_.Core)
        global_.Core->TraceCanMsg(canMsgEdt2->text());
}

void TEngineeringPage::FillMngNameCB()
{
    MngNameCB->clear();
    QStringList names;
    if (global_.ConfigDB)
        global_.ConfigDB->SelectColumn(QStringLiteral("SELECT name FROM managers ORDER BY id"), &names);
    MngNameCB->addItems(names);
    MngNameCB->addItem(kCancelItem);
    MngNameCB->setCurrentIndex(-1);
}

// The old actions go first, so choosing the cancel item leaves the action box empty and
// MngCmdBtnClick() then refuses to send.
void TEngineeringPage::MngNameCBSelect()
{
    managerActionCB->clear();
    const QString name = MngNameCB->currentText();
    if (name.isEmpty() || name == kCancelItem || !global_.ConfigDB)
        return;
    QStringList actions;
    global_.ConfigDB->SelectColumn(
        QStringLiteral("SELECT action_name FROM managers_action_list WHERE manager_name = ? ORDER BY id"), &actions,
        {name});
    managerActionCB->addItems(actions);
    managerActionCB->addItem(kCancelItem);
    // Nothing is preselected, so the engineer has to pick an action before a command can go out.
    managerActionCB->setCurrentIndex(-1);
}

void TEngineeringPage::MngCmdBtnClick()
{
    const QString name = MngNameCB->currentText();
    const QString action = managerActionCB->currentText();
    if (MngNameCB->currentIndex() < 0 || managerActionCB->currentIndex() < 0 || name == kCancelItem ||
        action == kCancelItem || !global_.ConfigDB) {
        global_.Log(QStringLiteral("Инженерная страница: менеджер или действие не выбраны, ничего не отправлено"));
        return;
    }
    int actionId = -1;
    // The box holds action names while managers take codes, so the pair of manager and action is
    // translated here. A failed lookup ends the command, and the initial -1 is not sent.
    if (!global_.ConfigDB->TrySelectInt(
            QStringLiteral("SELECT action_id FROM managers_action_list WHERE manager_name = ? AND action_name = ?"),
            &actionId, {name, action})) {
        global_.Log(QStringLiteral("Инженерная страница: нет кода действия «%1» менеджера %2").arg(action, name));
        return;
    }
    SendToManager(name, actionId, MngParamsEdt->text());
}

void TEngineeringPage::arShnumEdtClick()
{
    if (!operators_.numberEntry) {
        global_.Log(QStringLiteral("Инженерная страница: клавиатура недоступна"));
        return;
    }
    TNumberRequest request;
    request.prompt = QStringLiteral("Номер шлейфа");
    request.minimum = 1;
    request.maximum = 100;
    // The keypad answers later, when the page may be gone; the guarded pointer then reads as null
    // and the number is dropped.
    QPointer<QLineEdit> edit(arShnumEdt);
    operators_.numberEntry->AskNumber(request, [edit](const TNumberAnswer& answer) {
        if (edit && answer.accepted)
            edit->setText(QString::number(answer.intValue));
    });
}

// The panel is shown first, so it appears even when the field is empty or no such loop exists.
void TEngineeringPage::Button3Click()
{
    if (dpnl_) {
        dpnl_->move(0, 0);
        dpnl_->show();
        dpnl_->raise();
    }
    if (arShnumEdt->text().trimmed().isEmpty())
        return;
    auto* loops = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf) : nullptr;
    if (!loops)
        return;
    // Tracing is switched on before the loop is enabled, so that what enabling sets off can be
    // traced. It is also on when the loop is then not found.
    loops->SetTraceOn(true);
    TNewShleyf* loop = loops->FindShleyfByNumber(arShnumEdt->text().toInt());
    if (!loop) {
        global_.Log(QStringLiteral("Инженерная страница: шлейф %1 не найден").arg(arShnumEdt->text()));
        return;
    }
    loop->SetEnabled(true);
}

// index runs from 0 to 2 and selects both the button pairs and the control line of the same
// number. A missing manager or line is logged and nothing is sent.
void TEngineeringPage::ApplyControl(int index)
{
    auto* lines =
        global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TExitControlManager>(TSlot::ExitControl) : nullptr;
    tlControl* control = lines ? lines->GetControl(index) : nullptr;
    if (!control) {
        global_.Log(QStringLiteral("Инженерная страница: контрольной линии %1 нет").arg(index));
        return;
    }
    // Both values must be stored before SendConfig() is called. Monitoring on with the normal
    // position off gives Value1 "1" and Value2 "0".
    control->Value1 = monitorOn[index]->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    control->Value2 = normalOn[index]->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    control->SendConfig();
}

void TEngineeringPage::dieButtonClick()
{
    // Logged before the exit request, since nothing after that call can be counted on to run.
    global_.Log(QStringLiteral("Инженерная страница: DIE, программа завершается"));
    if (operators_.programExit)
        operators_.programExit->ExitProgram();
}

// Shows the port from the settings, or 1502 when none is stored, and does not ask the server
// manager.
void TEngineeringPage::getMbPortClick()
{
    ModbusPortEdt->setText(
        global_.Settings.IniReadString(QStringLiteral("ModbusTcp"), QStringLiteral("Port"), QStringLiteral("1502")));
}

void TEngineeringPage::setMbPortClick()
{
    bool ok = false;
    const qlonglong port = ModbusPortEdt->text().trimmed().toLongLong(&ok);
    auto* modbus =
        global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TModBusServerManager>(TSlot::ModBus) : nullptr;
    if (!ok || !modbus) {
        global_.Log(QStringLiteral("Инженерная страница: порт Modbus «%1» не установлен").arg(ModbusPortEdt->text()));
        return;
    }
    // Keeps the low 16 bits of the number, so 70000 arrives as 4464.
    modbus->SetPort(static_cast<std::uint16_t>(port & 0xFFFF));
}

void TEngineeringPage::UdpSendAllBtnClick()
{
    if (auto* udp = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TUDPManager>(TSlot::Udp) : nullptr)
        udp->Broadcast(UdpSendEdt->text());
}

// Hands the typed text to the UDP manager as if it had come in from the network, while the button
// above it broadcasts its own text.
void TEngineeringPage::UdpReciveClick()
{
    if (auto* udp = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TUDPManager>(TSlot::Udp) : nullptr)
        udp->ProcessIncoming(UdpReciveEdt->text());
}

// Imitates a press of the emergency start or stop input: off, on, and off again from a timer about
// a millisecond later. The first "off" gives the "on" a known state to rise from.
void TEngineeringPage::EmergencyPulse(bool start)
{
    IMainForm* main = global_.MainForm;
    if (!main)
        return;
    const auto input = [start](IMainForm* form, bool on) {
        start ? form->OnEmergencyStartInput(on) : form->OnEmergencyStopInput(on);
    };
    input(main, false);
    input(main, true);
    TGlobal* global = &global_;
    // The main form is looked up again when the timer fires, because it may have gone in the
    // meantime.
    QTimer::singleShot(1, this, [global, input] {
        if (global->MainForm)
            input(global->MainForm, false);
    });
}

void TEngineeringPage::DPnlSaveClick()
{
    if (!operators_.fileChooser) {
        global_.Log(QStringLiteral("Инженерная страница: выбор файла недоступен"));
        return;
    }
    TFileChoice choice;
    choice.rootKind = 1;
    choice.title = QStringLiteral("Сохранить");
    choice.fileName = QStringLiteral("autoreg.txt");
    QPointer<TEngineeringPage> self(this);
    operators_.fileChooser->ChooseFile(choice, [self](bool chosen, const QString& path) {
        // A cancelled choice ends here silently. The list is read after the file is chosen, so
        // lines added while the dialog was open are saved too.
        if (!self || !chosen)
            return;
        QByteArray data;
        for (int i = 0; i < self->Dlb->count(); ++i)
            data += self->Dlb->item(i)->text().toUtf8() + '\n';
        QSaveFile file(path);
        // The order matters: each step runs only if the one before succeeded. QSaveFile writes to
        // a temporary file and replaces the target in commit(), so a failed or short write leaves
        // an existing file as it was.
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
            self->global_.Log(QStringLiteral("Инженерная страница: список не сохранён в %1: %2").arg(path, file.errorString()));
            self->global_.ShowInfo(QStringLiteral("Ошибка сохранения"));
        }
    });
}

void TEngineeringPage::DPnlCloseClick()
{
    if (dpnl_)
        dpnl_->hide();
    if (auto* loops = global_.ManagerDispatcher ? global_.ManagerDispatcher->GetManager(TSlot::Shleyf) : nullptr)
        loops->SetDebug(false);
}

}  // namespace norva
