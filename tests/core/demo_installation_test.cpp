// The demo configuration database as the engine and the template manager read
// it: its tables and column order, its templates expanded through the real
// expander, and the links between events, rules, actions, templates, tokens
// and registry slots, so that a mistake in the fixture shows here and not as a
// silent non-event in a demo.

#include "core/aliase.h"
#include "core/color_helper.h"
#include "core/cumb.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/placeholder_manager.h"
#include "core/text_grid.h"
#include "support/placeholder_managers.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QSet>

#include <memory>
#include <vector>


namespace norva {
namespace {

using test::S;

// Starts a whole TGlobal on the demo configuration for each test, so the checks go through the
// same database, expander and manager registry objects that the engine holds. Select and Column
// are the shortcuts the tests use to read rows.
class DemoInstallationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The steps depend on each other: the configuration is put in the temporary root first, g
        // takes its options from that root, the factory is built on g, and StartUp needs the
        // factory.
        root.InstallDemoConfig();
        g = std::make_unique<TGlobal>(root.Options(&runner));
        factory = std::make_unique<test::TPlaceholderManagers>(*g);
        g->StartUp(*factory);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // query a configuration database that has no file behind it.
        ASSERT_TRUE(g->ConfigDB->HasFile());
    }

    TfastWithCacheDB& db() { return *g->ConfigDB; }

    // Runs one query, with params bound to its "?" marks in order, and fails the test if the
    // database reports an error. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value; the grid is returned either way, so a caller that relies on
    // rows has to assert RowCount itself.
    TTextGrid Select(const QString& sql, const QVariantList& params = {})
    {
        TTextGrid grid;
        db().SelectToGrid(sql, &grid, params);
        EXPECT_TRUE(db().LastError().isEmpty()) << qPrintable(sql) << ": " << qPrintable(db().LastError());
        return grid;
    }

    // Collects the first column of the result, one string per row, in query order. It takes no
    // parameters, so callers that vary the query put the value into the SQL text.
    QStringList Column(const QString& sql)
    {
        QStringList values;
        const TTextGrid grid = Select(sql);
        // Cell takes the column first and the row second, here and in every test below.
        for (int r = 0; r < grid.RowCount(); ++r)
            values << grid.Cell(0, r);
        return values;
    }

    // Declared in building order. Destruction runs backwards, so the runner and the temporary root
    // that g was built from are still there while g is torn down.
    test::TTempRoot root;
    test::TRecordingRunner runner;
    std::unique_ptr<TGlobal> g;
    std::unique_ptr<test::TPlaceholderManagers> factory;
};

// The template columns that are expanded, by the position the template manager reads.
const std::vector<std::pair<int, const char*>> kExpandedColumns = {
    {2, "display_template"}, {3, "logTemplate"}, {4, "soundMsgTemplate"},
    {6, "icon_top_label_template"}, {7, "icon_bottom_label_template"}, {10, "uplevel_template"},
};

TEST_F(DemoInstallationTest, HoldsEveryTableWithTheColumnsReadByPosition)
{
    // Has to name every table of the demo database: the loop finds names that are missing there,
    // and the count after it finds tables that are missing here.
    const QStringList tables = {
        "PPKP", "params", "params_ciu", "base_alias", "base_codes", "events_types", "icons", "events_template",
        "events", "events_action", "events_rules", "events_personal_rules", "managers", "managers_action_list",
        "floors", "shleyfs", "devices", "base_sh_types", "base_au_types", "base_sub_types", "base_sh_registers",
        "base_au_registers", "base_sub_registers", "conf_sh", "conf_devices", "conf_devices_sub", "base_au_subs",
        "base_sub_types_v", "base_sub_types_ft", "zones", "zones_placement", "zone_workmodes", "zone_rules",
        "fifi_devices_dig", "fifi_scn", "cl_cfg", "passwd"};
    for (const QString& table : tables)
        EXPECT_TRUE(db().TableExists(table)) << qPrintable(table);
    // SQLite creates sqlite_sequence by itself once a table uses AUTOINCREMENT, so it is left out
    // of the count.
    EXPECT_EQ(db().SelectInt("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence'"),
              tables.size());
    // The panel table is asked for in both spellings.
    EXPECT_TRUE(db().TableExists("ppkp"));

    // Readers that take columns by position see them in this order.
    const std::vector<std::pair<QString, QStringList>> byPosition = {
        {"PPKP", {"id", "project_name", "title", "ppkp_id", "hostname"}},
        {"base_codes", {"id", "code", "name"}},
        {"events_template",
         {"id", "name", "display_template", "logTemplate", "soundMsgTemplate", "icon_img_id",
          "icon_top_label_template", "icon_bottom_label_template", "icon_color", "Icon_TextColor",
          "uplevel_template"}},
        {"events_action", {"id", "event_id", "manager_idx", "action_code", "params"}},
        {"shleyfs", {"id", "sh_idPpkp", "sh_name", "sh_num", "sh_type"}},
        {"devices", {"id", "adr", "au_type", "floor_idx", "shleyf_num", "ppkpid", "zone_num", "x", "y"}},
        {"base_au_subs", {"id", "au_type", "sub_type"}},
        {"zones_placement", {"id", "zone_id", "nickname", "building", "floor", "roomnum", "person", "cellphone"}},
        {"cl_cfg", {"id", "ppkpid", "name", "value1", "value2", "nickname"}},
        {"passwd", {"id", "username", "password", "rfidkey", "access_level", "phone"}},
    };
    // cid is the column's position, so the names come back in the order SELECT * delivers them.
    // Whole lists are compared: a column inserted, renamed, moved or even appended at the end
    // fails here, before a reader by position takes the wrong cell.
    for (const auto& [table, columns] : byPosition)
        EXPECT_EQ(S(Column(QStringLiteral("SELECT name FROM pragma_table_info('%1') ORDER BY cid").arg(table))), S(columns))
            << qPrintable(table);
}

// Expands template 100 twice, with the bare engine keys and with the names added, to show that the
// text stays readable without the names and gains the device and zone once they are known.
TEST_F(DemoInstallationTest, FireTemplateReadsWellWithTheEngineKeysAndBetterWithTheLoopManagerNames)
{
    const TTextGrid fire = Select("SELECT * FROM events_template WHERE id = ?", {"100"});
    ASSERT_EQ(fire.RowCount(), 1);

    // What the event engine writes for the fire line of ИП-1 (controller 1,
    // channel 0, address 1, smoke channel, register 2 on).
    TAliase engine;
    engine.SetDelimitedText(
        u"canMsg=e00802020400010201;canId=8396832;canDataLength=4;data0=0;data1=1;data2=2;data3=1;canLine=e;"
        u"code=4;subid=1;sysid=1;shnum=0;type=1;eventSender=3;subchannel=1;event_id=100;event_type_id=4;"
        u"date=05.01.2024;time=09:07:03");
    // What the loop manager adds once it classifies the frame and names the device.
    TAliase named = engine;
    // The additions go to a copy, so engine stays without them and both contexts can be used side
    // by side in the table below.
    named.SetValue("plumecontroller", "1");
    named.SetValue("deviceadress", "1");
    named.SetValue("zonenum", "1");
    named.SetValue("eventname", "Пожар");
    named.SetValue("shau|nicknames", "ИП-1 склад у ворот");
    named.SetValue("zonenickname", "Склад");

    // column is the position in events_template, the same numbering as in kExpandedColumns: 3 is
    // the log text, 4 the speech, 10 the upper-level text.
    struct TCase {
        const char* name;
        const TAliase* context;
        int column;
        QString expected;
    };
    // Spaces around an empty token stay and are part of the expected text. With the engine keys
    // "Зона  ;" keeps two spaces, where the named context gives "Зона 1 Склад;", and the log line
    // ends in a space where the device name would follow.
    const TCase cases[] = {
        {"log, engine keys", &engine, 3, "Пожар: адрес 1, контроллер 1, канал 0. "},
        {"speech, engine keys", &engine, 4, "Внимание. Пожар. Адрес 1, контроллер 1. "},
        {"display, engine keys", &engine, 2,
         "$Строка1=ПОЖАР;$Строка2=Зона  ;$Строка3=;$Строка4=;$Строка5=Адрес 1, контроллер 1, канал 0;$Строка6=^smoke^;"
         "$Строка7=@Сброс[СбросАУ:СбросЗона]@@Отключение[ОтключениеАУ]@@ЗонаДоп[ИнфоЗона]@;"},
        {"upper level, engine keys", &engine, 10, "ПОЖАР адрес 1 контроллер 1 канал 0 "},
        {"log, named", &named, 3, "Пожар: адрес 1, контроллер 1, канал 0. ИП-1 склад у ворот"},
        {"speech, named", &named, 4, "Внимание. Пожар. Адрес 1, контроллер 1. ИП-1 склад у ворот"},
        {"display, named", &named, 2,
         "$Строка1=ПОЖАР;$Строка2=Зона 1 Склад;$Строка3=ИП-1 склад у ворот;$Строка4=Пожар;"
         "$Строка5=Адрес 1, контроллер 1, канал 0;$Строка6=^smoke^;"
         "$Строка7=@Сброс[СбросАУ:СбросЗона]@@Отключение[ОтключениеАУ]@@ЗонаДоп[ИнфоЗона]@;"},
        {"top caption, named", &named, 6, "Пожар, адрес 1"},
        {"bottom caption, named", &named, 7, "ИП-1 склад у ворот"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(S(g->Cumb->Expand(fire.Cell(c.column, 0), *c.context)), S(c.expected)) << c.name;
}

// An action finds its manager by slot number, so each row must hold a numeric slot that the
// registry names, a numeric action code and an existing event.
TEST_F(DemoInstallationTest, EveryActionRowAddressesANamedRegistrySlot)
{
    QSet<int> namedSlots;
    // Entries have the form name=slot; section 1 is what follows the first "=", so an entry ending
    // in "=15" adds slot 15.
    for (const QString& entry : g->ManagerDispatcher->NameTable())
        namedSlots.insert(entry.section(u'=', 1).toInt());
    const QStringList events = Column("SELECT id FROM events");

    const TTextGrid rows = Select("SELECT * FROM events_action");
    // Without rows the loop would check nothing and the test would pass.
    ASSERT_GT(rows.RowCount(), 0);
    for (int r = 0; r < rows.RowCount(); ++r) {
        const QString where = QStringLiteral("action %1 of event %2").arg(rows.Cell(0, r), rows.Cell(1, r));
        // toInt answers 0 for text that is not a number. The flags keep such a cell from passing
        // as slot 0 or code 0.
        bool slotOk = false;
        bool codeOk = false;
        const int slot = rows.Cell(2, r).toInt(&slotOk);
        rows.Cell(3, r).toInt(&codeOk);
        EXPECT_TRUE(slotOk && namedSlots.contains(slot)) << qPrintable(where) << ": slot " << qPrintable(rows.Cell(2, r));
        EXPECT_TRUE(codeOk) << qPrintable(where) << ": code " << qPrintable(rows.Cell(3, r));
        EXPECT_TRUE(events.contains(rows.Cell(1, r))) << qPrintable(where) << ": no such event";
    }

    // The engineering page sends by name: each name leads to the slot its row claims.
    const TTextGrid managers = Select("SELECT id, name FROM managers");
    // The id of a managers row is its slot number, so the table and the running registry must
    // agree on each name.
    for (int r = 0; r < managers.RowCount(); ++r)
        EXPECT_EQ(g->ManagerDispatcher->SlotOf(managers.Cell(1, r)), managers.Cell(0, r).toInt())
            << qPrintable(managers.Cell(1, r));
}

TEST_F(DemoInstallationTest, EventsRulesAndTemplatesReferToEachOther)
{
    // Ids are kept as text and compared as text with the referring cells, so both sides must be
    // written alike: "7" would not match "07".
    const QStringList events = Column("SELECT id FROM events");
    const QStringList templates = Column("SELECT id FROM events_template");
    const QStringList classes = Column("SELECT id FROM events_types");

    const TTextGrid eventRows = Select("SELECT id, template_id, event_type_id FROM events");
    for (int r = 0; r < eventRows.RowCount(); ++r) {
        const QString templateId = eventRows.Cell(1, r);
        // An event may have no template, but a template id that is given must exist. The class has
        // no such exception: an empty event_type_id fails the check after this one.
        EXPECT_TRUE(templateId.isEmpty() || templates.contains(templateId))
            << "event " << qPrintable(eventRows.Cell(0, r)) << ": no template " << qPrintable(templateId);
        EXPECT_TRUE(classes.contains(eventRows.Cell(2, r))) << "event " << qPrintable(eventRows.Cell(0, r));
    }
    for (const QString& table : {QStringLiteral("events_rules"), QStringLiteral("events_personal_rules")}) {
        for (const QString& id : Column(QStringLiteral("SELECT event_id FROM %1").arg(table)))
            EXPECT_TRUE(events.contains(id)) << qPrintable(table) << ": no event " << qPrintable(id);
    }

    // A tile is removed by an exact match of its texts and class: the removed
    // template uses no date or time, and the removing event has its class.
    const TTextGrid kills = Select(
        "SELECT event_id, params FROM events_action WHERE manager_idx = 15 AND action_code = 4");
    // The rows are the actions of manager 15 with code 4, which name the template to remove in
    // their params. At least one is needed for the checks below to mean anything.
    ASSERT_GT(kills.RowCount(), 0);
    for (int r = 0; r < kills.RowCount(); ++r) {
        TAliase params;
        params.SetDelimitedText(kills.Cell(1, r));
        const QString removed = params.GetValue(u"new_template_id");
        // Fatal, since the lines below read row 0 of the template with this id.
        ASSERT_TRUE(templates.contains(removed)) << "event " << qPrintable(kills.Cell(0, r));
        const TTextGrid row = Select("SELECT * FROM events_template WHERE id = ?", {removed});
        // The removed tile's texts are matched against ones expanded at another moment. With
        // #time# in them, a tile made at 09:07:03 would not match a text expanded at 09:07:10.
        // Case is ignored because the expander takes #TIME# and #time# as the same token.
        for (const auto& [column, name] : kExpandedColumns) {
            EXPECT_FALSE(row.Cell(column, 0).contains("#date#", Qt::CaseInsensitive) ||
                         row.Cell(column, 0).contains("#time#", Qt::CaseInsensitive))
                << "template " << qPrintable(removed) << " " << name;
        }
        // The class of the event that carries the removing action. Each event showing the removed
        // template must share it: if such an event has class 4, a remover of class 5 would leave
        // its tile in place.
        const QString removerClass =
            db().SelectString("SELECT event_type_id FROM events WHERE id = ?", {kills.Cell(0, r)});
        // toInt leaves nothing but a number to be put into the SQL text.
        for (const QString& cls : Column(QStringLiteral("SELECT event_type_id FROM events WHERE template_id = %1")
                                             .arg(removed.toInt())))
            EXPECT_EQ(S(cls), S(removerClass)) << "event " << qPrintable(kills.Cell(0, r)) << " removes template "
                                         << qPrintable(removed);
    }
}

// A token without an alias expands to nothing and raises no error, so a misspelled one would show
// only as a gap in the text. Each token of each expanded column is looked up here instead.
TEST_F(DemoInstallationTest, EveryTemplateTokenHasAnAlias)
{
    const TTextGrid rows = Select("SELECT * FROM events_template");
    ASSERT_GT(rows.RowCount(), 0);
    for (int r = 0; r < rows.RowCount(); ++r) {
        for (const auto& [column, name] : kExpandedColumns) {
            const QString text = rows.Cell(column, r);
            const QString where = QStringLiteral("template %1 %2").arg(rows.Cell(0, r), QLatin1String(name));
            // An odd "#" would turn plain text into a token.
            EXPECT_EQ(text.count(u'#') % 2, 0) << qPrintable(where);
            QStringList tokens;
            // Takes the texts between paired "#" marks: "#a# и #b#" has four marks and gives the
            // tokens a and b. The list is new for each column, so a failure names the column its
            // token stands in.
            ExtractEnclosedItems(u'#', text, &tokens);
            for (const QString& token : tokens)
                EXPECT_FALSE(g->Cumb->GetAlias(token).isEmpty()) << qPrintable(where) << ": #" << qPrintable(token) << "#";
        }
        // The upper-level text is sent inside a ";"-separated message.
        EXPECT_FALSE(rows.Cell(10, r).contains(u';')) << "template " << qPrintable(rows.Cell(0, r));
    }
}

}  // namespace
}  // namespace norva
