/*
 * Turns coded text messages into tiles on a panel, removes them again, and tells other stations
 * over UDP what was shown or removed. HandleMessage parses the text once; the helpers it calls
 * then read the values through Param, so they are valid only for the message being handled.
 * Removals pass through AfterRemoval, which queues a combined report and refreshes the layout, the
 * counters and the all-events list. Each tile keeps its own report text, which ResendAll sends
 * again on request. Most operations need CreatePanel first and return false without a panel.
 */
#include "forms/msg_manager.h"

#include "core/color_helper.h"
#include "core/device_services.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "devices/sound_manager.h"
#include "tiles/msg_widget_panel.h"

#include <QBuffer>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

#include <optional>
#include <utility>

namespace norva {
namespace {

const QString kTopLevel = QStringLiteral("TopLevel");
const QString kAllPeers = QStringLiteral("All");
// A colour text that names no colour: the tile still shows, in grey.
constexpr TColor kFallbackColor = 0x808080;

}  // namespace

// These forwards let the tiles hold one fixed address while the real target is set, replaced or
// cleared behind it. With a null target the tap does nothing.
void TMsgManager::TWindowsForward::ShowSystemTest()
{
    if (target)
        target->ShowSystemTest();
}

void TMsgManager::TWindowsForward::ShowDisabling()
{
    if (target)
        target->ShowDisabling();
}

void TMsgManager::TWindowsForward::ShowBlocking()
{
    if (target)
        target->ShowBlocking();
}

void TMsgManager::TWindowsForward::ShowDetails()
{
    if (target)
        target->ShowDetails();
}

// The single-shot timer measures five quiet seconds: LogRemovedReport restarts it for each report
// that is not logged as usual, so it fires only once such reports have paused.
TMsgManager::TMsgManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      registryOutputs_(global.ManagerDispatcher.get()),
      outputs_(&registryOutputs_)
{
    reportLogQuiet_.setSingleShot(true);
    reportLogQuiet_.setInterval(std::chrono::seconds(5));
    QObject::connect(&reportLogQuiet_, &QTimer::timeout, &reportContext_, [this] { EndReportLogEpisode(); });
}

TMsgManager::~TMsgManager() = default;

// Text that is not a decimal int, including empty or overflowing text, becomes kUnknownClass: "12"
// gives 12, "12a" gives kUnknownClass.
int TMsgManager::ClassOf(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : kUnknownClass;
}

// Null switches back to the registry's outputs. CreatePanel copies this pointer into the panel's
// services, so a change made afterwards reaches only the next panel.
void TMsgManager::SetPanelOutputs(IPanelOutputs* outputs) { outputs_ = outputs ? outputs : &registryOutputs_; }

TmsgWidgetPanel* TMsgManager::CreatePanel(QWidget* host, int columns)
{
    TMsgPanelServices services;
    services.log = &global_.LogSink;
    services.db = global_.ConfigDB.get();
    services.outputs = outputs_;
    services.messages = this;
    // The sound manager is looked up at each call, so it may be registered after the panel is
    // built; until then a replay does nothing.
    services.replaySound = [this] {
        TManagerDispatcher* registry = global_.ManagerDispatcher.get();
        if (auto* sound = registry ? registry->Get<TSoundManager>(TSlot::Sound) : nullptr)
            sound->ReplayCurrent();
    };
    services.debug = [this] { return Debug(); };
    services.tiles.windows = &windows_;
    panel_ = std::make_unique<TmsgWidgetPanel>(host, columns, std::move(services));
    return panel_.get();
}

// The pointer CreatePanel returned is dead after this. The selection is emptied too, as its
// entries refer to the panel's tiles.
void TMsgManager::DropPanel()
{
    selection_.clear();
    panel_.reset();
}

bool TMsgManager::CreateCounterPanel(QWidget* host, int perRow)
{
    if (panel_)
        panel_->CreateCounterPanel(host, perRow);
    return false;
}

void TMsgManager::SetAllEventsControls(QWidget* panel, QListWidget* list, QLabel* heading)
{
    allEventsPanel_ = panel;
    allEventsList_ = list;
    eventTypeLabel_ = heading;
}

IUdpSender* TMsgManager::Udp() const
{
    TManagerDispatcher* registry = global_.ManagerDispatcher.get();
    return registry ? registry->Get<IUdpSender>(TSlot::Udp) : nullptr;
}

// Without a panel the message is refused before it is parsed. The result differs by code: removal
// by zone, by zone and class, or by device answers true even when nothing matched, while
// RemoveMatching passes on what the panel reported.
bool TMsgManager::HandleMessage(int code, const QString& text)
{
    if (!panel_)
        return false;
    ParseParams(text);
    switch (static_cast<TMsgCode>(code)) {
    case TMsgCode::Clear:
        return panel_->Clear();
    case TMsgCode::Show:
        return Show();
    case TMsgCode::RemoveZoneClass:
        return RemoveByZoneAndType(Param(u"zonenum"), ClassOf(Param(u"event_type_id")));
    case TMsgCode::RemoveZone:
        return RemoveByZone(Param(u"zonenum"));
    case TMsgCode::RemoveDevice: {
        const QString loop = Param(u"plumecontroller");
        const QString sub = Param(u"subid");
        // Both parts of the device key must be non-blank. Trimming serves only this test; the
        // removal gets the texts as they arrived.
        return !loop.trimmed().isEmpty() && !sub.trimmed().isEmpty() && RemoveByDevice(loop, sub);
    }
    case TMsgCode::Nothing:
        return false;
    case TMsgCode::RemoveMatching:
        return RemoveMatching(Param(u"display_template"), Param(u"icon_top_label_template"),
                              Param(u"icon_bottom_label_template"), ClassOf(Param(u"event_type_id")));
    default:
        return false;
    }
}

// Gives the tile its own copy of the parameters, from the event context when that is current,
// otherwise from the "name=value" items. The split is at the first '=', so "a=1=2" stores "1=2"
// under a; items with no name or no '=' are skipped, and the first of two equal names wins.
TAliase TMsgManager::CurrentParams() const
{
    if (CurrentIsEventContext() && eventContext())
        return *eventContext();
    TAliase own;
    for (const QString& item : OwnParams()) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq > 0 && !own.Contains(QStringView(item).left(eq)))
            own.SetValue(item.left(eq), item.mid(eq + 1));
    }
    return own;
}

// Returns true only when a new tile was made. A missing icon id, a renewed or refused neighbour
// event, a message already shown and a panel that makes no tile all give false.
bool TMsgManager::Show()
{
    const QString typeText = Param(u"event_type_id");
    const int eventClass = ClassOf(typeText);
    const QString iconId = Param(u"icon_img_id");
    if (iconId.isEmpty())
        return false;

    const QString colorText = Param(u"icon_color");
    const QString textColorText = Param(u"Icon_TextColor");
    const std::optional<TColor> color = ColorFromText(colorText);
    const std::optional<TColor> textColor = ColorFromText(textColorText);
    if (!color || !textColor)
        Log(QStringLiteral("Msg_manager: цвет \"%1\" или \"%2\" не распознан, сообщение показано серым")
                .arg(colorText, textColorText));
    // The two colours fall back separately: a bad caption colour leaves the tile's own colour
    // intact and takes a contrast to it, while a bad tile colour gives grey.
    const TColor tileColor = color.value_or(kFallbackColor);
    const TColor captionColor = textColor.value_or(ContrastColor(tileColor));

    const QString display = Param(u"display_template");
    const QString top = Param(u"icon_top_label_template");
    const QString bottom = Param(u"icon_bottom_label_template");
    // The neighbour check comes first because a repeated neighbour event must renew its tile, even
    // if the message would count as already shown.
    if (RenewOrRefuseNeighbourTile(display, top, bottom, tileColor, captionColor, eventClass))
        return false;
    // A message shown already gets no tile: its picture need not be read.
    if (panel_->Shows(display, top, bottom, eventClass))
        return false;

    QByteArray pictureData;
    QBuffer picture(&pictureData);
    picture.open(QIODevice::WriteOnly);
    if (TfastWithCacheDB* db = global_.ConfigDB.get())
        db->SelectBlob(QStringLiteral("SELECT source FROM icons WHERE id=?"), &picture, {iconId});
    picture.close();
    // Reopening puts the read position back at the start. With no database the buffer is simply
    // empty, and the tile is still requested.
    picture.open(QIODevice::ReadOnly);

    // Held through a QPointer because the refill and the screen switch below run other code while
    // the tile is in use; it is tested again before the reports are built.
    QPointer<tMsgWidget> tile =
        panel_->AddMessage(display, top, bottom, &picture, tileColor, captionColor, CurrentParams(), eventClass);
    if (!tile)
        return false;
    // The texts must be stored before the refill, which copies LogText into the list.
    KeepTileTexts(tile);
    RefillListIfVisible();
    if (!tile->Neighbour().isEmpty())
        neighbourTilesFull_.Recover(&global_.LogSink,
                                    QStringLiteral("Msg_manager: события соседних ППКП снова показываются плитками; "
                                                   "до этого они только записывались в архив"));

    if (mainScreen_)
        mainScreen_->setActive222();

    // The tile is already on screen here, so a missing sender still counts as success; the tile
    // then gets no ReportText from this call.
    IUdpSender* udp = Udp();
    if (!udp || !tile)
        return true;
    // For zone 5 and event type 3 this sends "zonenum=5;request_a=zone_event;value=3;". The type
    // goes out as received, even when ClassOf could not read it.
    udp->SendTo(kAllPeers,
                QStringLiteral("zonenum=") + tile->ZoneText + QStringLiteral(";request_a=zone_event;value=") + typeText +
                    u';');
    const QString report = UpperLevelReport(*tile);
    // Stored on the tile so that ResendAll can repeat it later without the original message.
    tile->ReportText = report;
    Log(report);
    udp->BroadcastAddressed(kTopLevel, report);
    return true;
}

// A neighbour sends a zone's event again and again, or an event for every
// zone number there is: each zone and event has one tile, and their tiles
// have a bound, so a neighbour cannot fill the screen or the memory. Renewing
// or refusing costs no picture and no widget, so the handling keeps ahead of
// what the neighbour sends.
bool TMsgManager::RenewOrRefuseNeighbourTile(const QString& display, const QString& top, const QString& bottom,
                                             TColor color, TColor textColor, int eventClass)
{
    // An empty sender marks an event that is not a neighbour's: false lets Show go on to make a
    // tile. True means the event is dealt with and Show must stop.
    const QString neighbour = Param(u"networkSender");
    if (neighbour.isEmpty())
        return false;
    int shown = 0;
    // The lookup also fills shown, which the limit check below needs when no tile matches.
    if (tMsgWidget* tile = panel_->NeighbourTile(neighbour, Param(u"zonenum"), Param(u"event_id"), &shown)) {
        panel_->RenewMessage(tile, display, top, bottom, color, textColor, CurrentParams(), eventClass);
        KeepTileTexts(tile);
        // Kept for a resynchronisation; a repeated event is not reported again.
        if (!tile->ReportText.isEmpty())
            tile->ReportText = UpperLevelReport(*tile);
        return true;
    }
    // The limit is the highest number allowed: at one below it a new tile may still be made, at
    // the limit the event is refused. Renewals never get this far, so they continue on a full
    // screen.
    if (shown < neighbourTileLimit_)
        return false;
    ++neighbourEventsNotTiled_;
    neighbourTilesFull_.Fail(&global_.LogSink,
                             QStringLiteral("Msg_manager: плиток событий соседних ППКП уже %1, новые события соседних "
                                            "ППКП только записываются в архив")
                                 .arg(shown));
    return true;
}

// Reads the message being handled, so it must run before another one is parsed. A renewed tile
// passes through here too, which replaces its old texts.
void TMsgManager::KeepTileTexts(tMsgWidget* tile) const
{
    tile->LogText = Param(u"logTemplate");
    tile->ZoneText = Param(u"zonenum");
    tile->SubId = Param(u"subid");
    tile->SoundText = Param(u"soundMsgTemplate");
}

// The upper level reads the values as they stand: nothing is quoted.
QString TMsgManager::UpperLevelReport(const tMsgWidget& tile) const
{
    // Only MsgIndex comes from the tile; the other values come from the current message. Calling
    // this for a tile of an earlier message would mix the two.
    return QStringLiteral("request_a=event_a;shnum=") + Param(u"plumecontroller") + QStringLiteral(";adr=") +
           Param(u"deviceadress") + QStringLiteral(";zone=") + Param(u"zonenum") +
           QStringLiteral(";icon_top_label_template=") + Param(u"icon_top_label_template") +
           QStringLiteral(";icon_bottom_label_template=") + Param(u"icon_bottom_label_template") +
           QStringLiteral(";event_type_id=") + Param(u"event_type_id") + QStringLiteral(";uplevel_template=") +
           Param(u"uplevel_template") + QStringLiteral(";icon_color=") + Param(u"icon_color") +
           QStringLiteral(";Icon_TextColor=") + Param(u"Icon_TextColor") + QStringLiteral(";display_template=") +
           Param(u"display_template") + QStringLiteral(";msgIndex=") + QString::number(tile.MsgIndex) + u';';
}

// The callers write indexes in the same call expression that passes it here. This works because it
// is taken by reference and read only in the body, after the removal has run; a by-value parameter
// could be copied while still empty.
bool TMsgManager::AfterRemoval(bool removed, const QString& indexes)
{
    ReportRemoved(indexes);
    panel_->Relayout();
    panel_->UpdateCounters();
    RefillListIfVisible();
    return removed;
}

void TMsgManager::RefillListIfVisible()
{
    if (!allEventsList_ || !allEventsList_->isVisible())
        return;
    // The choice is remembered as a tile, not as a row, because rows shift: if row 0 goes while
    // row 2 is chosen, the same tile is selected again at row 1. If the chosen tile itself is
    // gone, no row is restored.
    const QPointer<tMsgWidget> chosen = SelectionAt(allEventsList_->currentRow());
    ShowMessagesOfType(typeFilter_);
    if (!chosen)
        return;
    for (int line = 0; line < selection_.size(); ++line)
        if (selection_[line] == chosen)
            allEventsList_->setCurrentRow(line);
}

// True means that there was a panel to search, not that a tile was found.
bool TMsgManager::RemoveByLoop(const QString& loopNumber)
{
    if (!panel_)
        return false;
    QString indexes;
    AfterRemoval(panel_->RemoveByPlumeController(loopNumber, &indexes), indexes);
    return true;
}

bool TMsgManager::RemoveByZone(const QString& zone)
{
    if (!panel_)
        return false;
    QString indexes;
    AfterRemoval(panel_->RemoveByZone(zone, &indexes), indexes);
    return true;
}

bool TMsgManager::RemoveByZoneAndType(const QString& zone, int eventClass)
{
    if (!panel_)
        return false;
    QString indexes;
    AfterRemoval(panel_->RemoveByZoneAndType(zone, eventClass, &indexes), indexes);
    return true;
}

bool TMsgManager::RemoveByType(std::int32_t eventClass)
{
    if (!panel_)
        return false;
    QString indexes;
    AfterRemoval(panel_->RemoveByType(eventClass, &indexes), indexes);
    return true;
}

bool TMsgManager::RemoveByDevice(const QString& loopNumber, const QString& subId)
{
    if (!panel_)
        return false;
    QString indexes;
    AfterRemoval(panel_->RemoveByPlumeAndSub(loopNumber, subId, &indexes), indexes);
    return true;
}

// Unlike the other removals, this returns the panel's own answer, so false can also mean that no
// tile matched.
bool TMsgManager::RemoveMatching(const QString& displayText, const QString& topCaption,
                                 const QString& bottomCaption, int eventClass)
{
    if (!panel_)
        return false;
    QString indexes;
    return AfterRemoval(panel_->RemoveMessage(displayText, topCaption, bottomCaption, eventClass, &indexes),
                        indexes);
}

// Gathers the removals made before the event loop runs again into one report: "4,7", then an empty
// list, then "9" go out as "4,7,9". The pending flag is set even for an empty list, as that is
// reported too.
void TMsgManager::ReportRemoved(const QString& indexes)
{
    if (!indexes.isEmpty())
        removedIndexes_ << indexes.split(u',', Qt::SkipEmptyParts);
    if (removedReportPending_)
        return;
    removedReportPending_ = true;
    QTimer::singleShot(0, &reportContext_, [this] { FlushRemovedReport(); });
}

void TMsgManager::FlushRemovedReport()
{
    // ResendAll may have flushed already; the queued call then finds the flag down and sends
    // nothing twice.
    if (!removedReportPending_)
        return;
    removedReportPending_ = false;
    const QStringList indexes = std::exchange(removedIndexes_, {});
    // A removal that matched nothing is still told, with an empty list.
    if (indexes.isEmpty())
        SendRemovedReport(QString());
    // mid stops at the end of the list, so the last report may be shorter: one index more than
    // kIndexesPerReport gives two reports, the second with a single index.
    for (qsizetype at = 0; at < indexes.size(); at += kIndexesPerReport)
        SendRemovedReport(indexes.mid(at, kIndexesPerReport).join(u','));
}

void TMsgManager::SendRemovedReport(const QString& indexes)
{
    IUdpSender* udp = Udp();
    if (!udp)
        return;
    const QString text = QStringLiteral("request_a=event_a;kmsgIndex=") + indexes + u';';
    LogRemovedReport(text);
    udp->BroadcastAddressed(kTopLevel, text);
}

// Limits only the log: the caller broadcasts the report whatever the verdict.
void TMsgManager::LogRemovedReport(const QString& text)
{
    const TEpisode::TVerdict verdict =
        reportLog_.Note(std::chrono::steady_clock::now(), [this](const QString& line) { Log(line); }, text, [&] {
            return QStringLiteral("Msg_manager: отчёты об удалённых сообщениях чаще %1 в секунду, дальше они только "
                                  "считаются: %2")
                .arg(kReportsLogged)
                .arg(text);
        });
    if (verdict != TEpisode::TVerdict::Log)
        reportLogQuiet_.start();
}

void TMsgManager::EndReportLogEpisode()
{
    // A zero count with the episode still open means it is too early to close, so another quiet
    // period is started.
    if (const int reports = reportLog_.End(std::chrono::steady_clock::now()).count)
        Log(QStringLiteral("Msg_manager: отчёты об удалённых сообщениях снова записываются, отправлено за время счёта: %1")
                .arg(reports));
    else if (reportLog_.Open())
        reportLogQuiet_.start();
}

// The tiles go first, so that the counters and the visible list are rebuilt from the emptied
// panel.
bool TMsgManager::ClearAll()
{
    if (!panel_)
        return false;
    panel_->Clear();
    panel_->UpdateCounters();
    RefillListIfVisible();
    return true;
}

bool TMsgManager::RemoveAt(int position)
{
    if (!panel_)
        return false;
    panel_->DeleteTile(position);
    panel_->UpdateCounters();
    return true;
}

// Brings a receiver up to date: pending removals first, then the stored report of each tile in
// panel order. The removal reports go to kTopLevel; only the tile reports use the given address.
void TMsgManager::ResendAll(const QString& address)
{
    // What was removed before goes first; "All" is never merged with it.
    FlushRemovedReport();
    if (!panel_ || panel_->Count() == 0)
        SendRemovedReport(QStringLiteral("All"));
    IUdpSender* udp = Udp();
    if (!panel_ || !udp)
        return;
    for (int i = 0; i < panel_->Count(); ++i)
        udp->BroadcastAddressed(address, panel_->GetWidget(i)->ReportText);
}

// The tile at position 0 decides the sound. No panel, no tile there or a blank text gives "reset".
QString TMsgManager::GetSoundText() const
{
    const tMsgWidget* top = panel_ ? panel_->GetWidget(0) : nullptr;
    if (top && !top->SoundText.trimmed().isEmpty())
        return top->SoundText;
    return QStringLiteral("reset");
}

void TMsgManager::SetEventTypeHeading(const QString& text)
{
    if (eventTypeLabel_)
        eventTypeLabel_->setText(text);
}

void TMsgManager::ShowMessagesOfType(std::int32_t eventClass)
{
    // The filter is kept even when the list controls are not set, so a later refill uses the
    // latest choice.
    typeFilter_ = eventClass;
    if (!allEventsPanel_ || !allEventsList_)
        return;
    selection_.clear();
    allEventsList_->clear();
    if (!panel_ || !panel_->CollectByType(eventClass, &selection_))
        return;
    // One line is added per selected tile in the same order, so line n of the list stands for
    // selection_[n]; SelectionAt depends on this.
    for (const QPointer<tMsgWidget>& tile : std::as_const(selection_))
        allEventsList_->addItem(tile->LogText);
}

void TMsgManager::ShowAllEventsPanel()
{
    if (allEventsPanel_) {
        allEventsPanel_->show();
        allEventsPanel_->raise();
    }
}

// Accepts the list's -1 for no current row and gives null for it, as it does for a line past the
// end or a tile destroyed since the list was filled.
tMsgWidget* TMsgManager::SelectionAt(int line) const
{
    return line >= 0 && line < selection_.size() ? selection_[line].data() : nullptr;
}

}  // namespace norva
