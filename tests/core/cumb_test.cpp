/*
 * Checks how Tcumb expands #token# templates, using a scratch SQLite file. A token passes two
 * lookups: base_alias maps it to a context key, and the TAliase given to Expand maps that key to a
 * value, so #zone# leads to zonenum and then to 5. Tests that need aliases add the rows before
 * building the expander; the others leave out the table or the whole database, and tokens then
 * expand to nothing.
 */
#include "core/aliase.h"
#include "core/cumb.h"
#include "core/fast_with_cache_db.h"
#include "core/log.h"

#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace norva {
namespace {

class CumbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.filePath("data.vantor");
        test::CreateEmptyFile(path);
        db = std::make_unique<TfastWithCacheDB>(path, &log);
    }
    void AddAliases()
    {
        ASSERT_TRUE(db->ExecSQL("CREATE TABLE base_alias (id INTEGER PRIMARY KEY, base_alias TEXT, user_alias TEXT)"));
        // Only the first pair is spelled out, which fixes the element type for the braces after
        // it. Row order matters: old_key precedes time for the same token, so #time# reaches 12:30
        // only if the later row replaces the earlier.
        for (auto [key, token] : {std::pair{"zonenum", "zone"}, {"event_id", "ev"}, {"devname", "dev"},
                                  {"old_key", "time"}, {"time", "time"}, {"sysid", "СИС"}})
            ASSERT_TRUE(db->ExecSQL("INSERT INTO base_alias (base_alias, user_alias) VALUES (?, ?)", {key, token}));
    }

    // Members are destroyed from the bottom up: db goes first, while the log it points to and the
    // directory holding its file still exist.
    QTemporaryDir dir;
    QString path;
    TLog log;
    std::unique_ptr<TfastWithCacheDB> db;
};

TEST_F(CumbTest, ExpandsTokensThroughTheAliasTable)
{
    AddAliases();
    Tcumb cumb(*db, &log);
    TAliase context;
    context.SetValue("zonenum", "5");
    context.SetValue("event_id", "15");
    context.SetValue("time", "12:30");
    context.SetValue("sysid", "3");

    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Пожар в зоне #zone#", "Пожар в зоне 5"},
        {"#zone# и #ZONE# снова", "5 и 5 снова"},                  // one value in both letter cases
        {"Зона #zone# # хвост", "Зона 5 # хвост"},                // three "#": the third stays
        {"#ev#-#zone#", "15-5"},
        {"a #ev# b #zone# c", "a 15 b 5 c"},
        {"#ev#x#zone#", "15x5"},                                   // text between pairs is not a token
        {"Неизвестно: #nothing#.", "Неизвестно: ."},               // a token without alias disappears
        {"Устройство #dev#", "Устройство "},                       // alias whose key is not in the context
        {"##", ""},
        {"   ", "   "},                                            // blank template answers itself
        {"без меток", "без меток"},
        {"#time#", "12:30"},                                       // the last row of a repeated token wins
        {"Система #сис#", "Система 3"},                             // Cyrillic tokens ignore case too
    };
    for (const Case& c : cases)
        EXPECT_EQ(cumb.Expand(QString::fromUtf8(c.text), context), QString::fromUtf8(c.expected)) << c.text;
    EXPECT_EQ(cumb.GetAlias("ZONE"), "zonenum");
    EXPECT_EQ(cumb.GetAlias("unknown"), "");
}

TEST_F(CumbTest, SameTemplateInTwoEventsFollowsEachContext)
{
    AddAliases();
    Tcumb cumb(*db, &log);
    TAliase context;
    context.SetValue("zonenum", "1");
    EXPECT_EQ(cumb.Expand("Пожар #zone#", context), "Пожар 1");
    // Same expander and template, new value: a result remembered by template text alone would
    // answer 1 again.
    context.SetValue("zonenum", "2");
    EXPECT_EQ(cumb.Expand("Пожар #zone#", context), "Пожар 2");
}

TEST_F(CumbTest, MissingAliasTableLeavesMapEmptyWithALogLine)
{
    Tcumb cumb(*db, &log);
    EXPECT_EQ(cumb.AliasCount(), 0);
    // Asserted because front() below needs an entry.
    ASSERT_EQ(log.EarlyLog().size(), 1);
    EXPECT_TRUE(log.EarlyLog().front().contains("base_alias"));
    TAliase context;
    context.SetValue("zonenum", "5");
    EXPECT_EQ(cumb.Expand("Зона #zone#", context), "Зона ");
}

TEST(CumbWithoutDatabase, ExpandsEveryTokenToEmpty)
{
    // The braces in QString{} keep this from being parsed as a function declaration.
    TfastWithCacheDB none(QString{});
    TLog log;
    Tcumb cumb(none, &log);
    EXPECT_EQ(cumb.Expand("a#x#b", TAliase()), "ab");
    // Having no database at all is not reported, unlike a database without the table.
    EXPECT_TRUE(log.EarlyLog().isEmpty());
}

}  // namespace
}  // namespace norva
