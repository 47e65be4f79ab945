// The demo installation end to end in one process: CAN lines of the demo's
// devices go through the real event engine, template manager and archive on
// the demo configuration database and end as Russian texts in archive3.db, on
// the speech side and on the screen side. The loop manager is a fake that
// answers the device and loop types of the demo's own tables, so the rules are
// found as they will be once the real loop manager is in its slot.

#include "core/aliase.h"
#include "core/can_line.h"
#include "core/core.h"
#include "core/core_manager.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/model_services.h"
#include "core/placeholder_manager.h"
#include "core/template_manager.h"
#include "core/text_grid.h"
#include "devices/archive_manager.h"
#include "support/demo_loop_types.h"
#include "support/null_shleyf_lookup.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <chrono>
#include <map>
#include <memory>
#include <tuple>
#include <vector>


namespace norva {
namespace {

using test::S;

using namespace std::chrono_literals;

// What reached the speech side, the screen side or the loop manager, in order.
struct TDelivery {
    int slot = 0;
    int code = 0;
    QString text;
    TAliase context;  // the event context after the receiver merged the text
};

class TRecordingManager : public TManager {
public:
    TRecordingManager(int slot, TGlobal& global, std::vector<TDelivery>* log)
        : TManager(global.EventContext.get(), &global.LogSink), slot_(slot), global_(global), log_(log)
    {
    }

    bool HandleMessage(int code, const QString& text) override
    {
        // The speech side takes its text raw; the others merge it, as the real ones do.
        if (slot_ != 4)
            ParseParams(text);
        log_->push_back({slot_, code, text, *global_.EventContext});
        return true;
    }

private:
    int slot_;
    TGlobal& global_;
    std::vector<TDelivery>* log_;
};

// Answers the loop and device types of the demo's own tables.
class TDemoLoopManager : public TRecordingManager, public test::TNullShleyfLookup {
public:
    TDemoLoopManager(TGlobal& global, std::vector<TDelivery>* log)
        : TRecordingManager(5, global, log), types_(*global.ConfigDB, global.CurrentPPKPID)
    {
    }

    int DeviceType(int sysId, int shnum, int subId) const override { return types_.DeviceType(sysId, shnum, subId); }
    int ShleyfType(int sysId, int shnum) const override { return types_.ShleyfType(sysId, shnum); }
    int ShleyfNumber(int sysId, int shnum) const override { return types_.ShleyfNumber(sysId, shnum); }

    std::size_t DeviceCount() const { return types_.DeviceCount(); }

private:
    test::TDemoLoopTypes types_;
};

// Real core manager, archive and template manager; recorders for speech and
// screen; the demo loop manager; placeholders everywhere else.
class TAlarmPathFactory : public IGlobalFactory {
public:
    TAlarmPathFactory(TGlobal& global, std::vector<TDelivery>* log) : global_(global), log_(log) {}

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        switch (slot) {
        case TSlot::Core:
            return std::make_unique<TcoreManager>(global_);
        case TSlot::Archive:
            return std::make_unique<TArchiveManager>(global_, 5ms);
        case TSlot::Sound:
        case TSlot::Msg:
            return std::make_unique<TRecordingManager>(SlotIndex(slot), global_, log_);
        case TSlot::Shleyf:
            return std::make_unique<TDemoLoopManager>(global_, log_);
        case TSlot::Template:
            return std::make_unique<TTemplateManager>(global_);
        default:
            return TPlaceholderFactory(global_.EventContext.get(), &global_.LogSink).CreateManager(slot, registry);
        }
    }

private:
    TGlobal& global_;
    std::vector<TDelivery>* log_;
};

QString DemoLine(int code, int address, int sysId, int channel, std::initializer_list<int> bytes)
{
    QByteArray data;
    for (int b : bytes)
        data.append(char(b));
    return FormatCanLine(u'e', PackCanId(quint8(code), quint8(address), quint8(sysId), quint8(channel)), data);
}

// Sub-channel reports: data0 0, sub-channel type, register code, value.
const QString kFireIp1 = DemoLine(4, 1, 1, 0, {0, 1, 2, 1});     // ИП-1, loop 1: fire on
const QString kFaultIp3 = DemoLine(5, 1, 1, 1, {0, 1, 1, 1});    // ИП-3, loop 2: sensor fault on
const QString kNormalIp3 = DemoLine(7, 1, 1, 1, {0, 1, 1, 0});   // ИП-3: sensor fault off
const QString kFireIpr2 = DemoLine(4, 3, 1, 1, {0, 2, 2, 1});    // ИПР-2, loop 2: fire on (own rule)
const QString kFireIp2 = DemoLine(4, 2, 1, 0, {0, 1, 2, 1});     // ИП-2, loop 1: zone 1's second fire

class DemoAlarmPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.InstallDemoConfig();
        g = std::make_unique<TGlobal>(root.Options(&runner));
        factory = std::make_unique<TAlarmPathFactory>(*g, &deliveries);
        g->StartUp(*factory);
        ASSERT_GT(g->ManagerDispatcher->Get<TDemoLoopManager>(TSlot::Shleyf)->DeviceCount(), 0u) << "demo devices not loaded";
    }

    void TearDown() override
    {
        g.reset();
        QSqlDatabase::removeDatabase(kReader);
    }

    // event_text and aliasd of every archive row, oldest first, once the
    // writer has committed what was queued.
    QStringList ArchiveTexts(QStringList* aliasd)
    {
        const TArchiveManager* archive = g->ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive);
        const QDeadlineTimer bound(60s);  // a wait bound, not a timing requirement
        while (archive->PendingCount() > 0 && !bound.hasExpired())
            QThread::msleep(5);
        EXPECT_EQ(archive->PendingCount(), 0);

        QStringList texts;
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", kReader);
        db.setDatabaseName(root.AppDir() + "archive3.db");
        db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("SELECT event_text, aliasd FROM event_msg ORDER BY event_id"));
        while (q.next()) {
            texts << q.value(0).toString();
            *aliasd << q.value(1).toString();
        }
        q.finish();
        db.close();
        return texts;
    }

    QStringList Sequence() const
    {
        QStringList out;
        for (const TDelivery& d : deliveries)
            out << QStringLiteral("%1:%2").arg(d.slot).arg(d.code);
        return out;
    }

    std::vector<TDelivery> To(int slot) const
    {
        std::vector<TDelivery> out;
        for (const TDelivery& d : deliveries) {
            if (d.slot == slot)
                out.push_back(d);
        }
        return out;
    }

    static inline const QString kReader = QStringLiteral("demo-alarm-path-reader");

    test::TTempRoot root;
    test::TRecordingRunner runner;
    std::vector<TDelivery> deliveries;
    std::unique_ptr<TGlobal> g;
    std::unique_ptr<TAlarmPathFactory> factory;
};

TEST_F(DemoAlarmPathTest, FireFaultAndNormalLinesEndInArchiveSpeechAndScreen)
{
    for (const QString& line : {kFireIp1, kFaultIp3, kNormalIp3, kFireIpr2})
        g->Core->AddCanMsg(line);

    // Each event lets the loop manager classify first, then the template goes
    // to the screen, the archive and speech; the return to normal removes the
    // fault's tile (screen code 7) and is archived, not spoken.
    EXPECT_EQ(S(Sequence()), S(QStringList({"5:100", "7:2", "4:2",
                                           "5:100", "7:2", "4:2",
                                           "5:100", "7:7",
                                           "5:100", "7:2", "4:2"})));

    QStringList aliasd;
    const QStringList archived = ArchiveTexts(&aliasd);
    EXPECT_EQ(S(archived), S(QStringList({
                            "Пожар: адрес 1, контроллер 1, канал 0. ",
                            "Неисправность: адрес 1, контроллер 1, канал 1. ",
                            "Восстановление: адрес 1, контроллер 1, канал 1. ",
                            "Пожар (ручной извещатель): адрес 3, контроллер 1, канал 1. ",
                        })));
    ASSERT_EQ(aliasd.size(), 4);
    EXPECT_TRUE(aliasd[0].contains("event_id=100")) << qPrintable(aliasd[0]);
    EXPECT_TRUE(aliasd[2].contains("new_template_id=110")) << qPrintable(aliasd[2]);

    QStringList spoken;
    for (const TDelivery& d : To(4))
        spoken << d.text;
    EXPECT_EQ(S(spoken), S(QStringList({
                          "Внимание. Пожар. Адрес 1, контроллер 1. ",
                          "Неисправность. Адрес 1, контроллер 1. ",
                          "Внимание. Пожар. Сработал ручной извещатель. Адрес 3, контроллер 1. ",
                      })));

    const std::vector<TDelivery> screen = To(7);
    ASSERT_EQ(screen.size(), 4u);
    struct TShown {
        const char* eventId;
        const char* eventType;
        const char* icon;
        const char* color;
        QString display;
        int logRow;  // the archive row whose text the screen side gets too
    };
    const QString faultDisplay =
        "$Строка1=НЕИСПРАВНОСТЬ;$Строка2=;$Строка3=;$Строка4=Адрес 1, контроллер 1, канал 1;$Строка5=;$Строка6=;"
        "$Строка7=@Сброс[СбросАУ]@@Отключение[ОтключениеАУ]@;";
    const TShown expected[] = {
        {"100", "4", "2", "clRed",
         "$Строка1=ПОЖАР;$Строка2=Зона  ;$Строка3=;$Строка4=;$Строка5=Адрес 1, контроллер 1, канал 0;$Строка6=^smoke^;"
         "$Строка7=@Сброс[СбросАУ:СбросЗона]@@Отключение[ОтключениеАУ]@@ЗонаДоп[ИнфоЗона]@;", 0},
        {"110", "5", "3", "clYellow", faultDisplay, 1},
        // Removal matches the fault's tile by its texts and class.
        {"111", "5", "3", "clYellow", faultDisplay, 1},
        // The personal rule of ИПР-2 wins over the call points' general rule (event 101).
        {"102", "4", "2", "clRed",
         "$Строка1=ПОЖАР (ИПР);$Строка2=Зона  ;$Строка3=;$Строка4=;$Строка5=Адрес 3, контроллер 1, канал 1;$Строка6=;"
         "$Строка7=@Сброс[СбросАУ:СбросЗона]@@ЗонаДоп[ИнфоЗона]@;", 3},
    };
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const TAliase& ctx = screen[i].context;
        SCOPED_TRACE(expected[i].eventId);
        EXPECT_EQ(S(ctx.GetValue(u"event_id")), expected[i].eventId);
        EXPECT_EQ(S(ctx.GetValue(u"event_type_id")), expected[i].eventType);
        EXPECT_EQ(S(ctx.GetValue(u"icon_img_id")), expected[i].icon);
        EXPECT_EQ(S(ctx.GetValue(u"icon_color")), expected[i].color);
        EXPECT_EQ(S(ctx.GetValue(u"display_template")), S(expected[i].display));
        EXPECT_EQ(S(ctx.GetValue(u"logTemplate")), S(archived.value(expected[i].logRow)));
    }
    EXPECT_EQ(S(screen[2].context.GetValue(u"icon_top_label_template")),
              S(screen[1].context.GetValue(u"icon_top_label_template")));
    EXPECT_EQ(S(screen[2].context.GetValue(u"icon_bottom_label_template")),
              S(screen[1].context.GetValue(u"icon_bottom_label_template")));
}

TEST_F(DemoAlarmPathTest, CoProcessorScriptPlaysTheLinesShownHere)
{
    QFile file(QStringLiteral(NORVA_FIXTURES_DIR "/coproc_demo.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList canLines;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'e'))
            canLines << line;
    }
    EXPECT_EQ(S(canLines), S(QStringList({kFireIp1, kFaultIp3, kNormalIp3, kFireIpr2, kFireIp2})));
}

}  // namespace
}  // namespace norva
