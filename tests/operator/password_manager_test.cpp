/*
 * Checks tPasswordManager against a passwd table that the tests build through the users fixture:
 * typed passwords and card codes, lookups of users, binding of cards and the ways the table can
 * fail to read. Rows go in before Load, and a row added later needs a Reload. A level of 0 stands
 * both for a refusal and for an accepted user of level 0, so the tests also read the archive
 * messages, which tell the two apart. The log is searched for codes that must not reach it.
 */
#include "operator/password_manager.h"

#include "users_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace norva {
namespace {

const QString kRefusedPassword = QStringLiteral("1:Попытка не санкционированного доступа(Пароль) ");
const QString kRefusedKey = QStringLiteral("1:Попытка не санкционированного доступа(Ключ) ");

// Six rows go into the table but five users load, since "abc" is no level. The fixture base is
// built before the members here, so global exists when manager takes it.
class UsersTest : public ::testing::Test, public test::TUsersFixture {
protected:
    void SetUp() override
    {
        CreateTable();
        AddUser(1, QStringLiteral("Анна"), QStringLiteral("4444"), QStringLiteral("K1"), QStringLiteral("2"));
        // Same password and card as a later user: the first in table order wins.
        AddUser(2, QStringLiteral("Борис"), QStringLiteral("5555"), QStringLiteral("K2"), QStringLiteral("3"));
        AddUser(3, QStringLiteral("Вера"), QStringLiteral("5555"), QStringLiteral("K2"), QStringLiteral("1"));
        AddUser(4, QStringLiteral("Глеб"), QStringLiteral("6666"), QStringLiteral("K3"), QStringLiteral("abc"));
        // Level 0 is a valid level: the right password is accepted, yet CheckPassword returns the
        // same 0 as for a refusal.
        AddUser(5, QStringLiteral("Дина"), QStringLiteral("AbCd"), QStringLiteral("K4"), QStringLiteral("0"));
        // No password and no card, so that empty input has an entry it could wrongly match; level
        // 3 is shared with Борис to give UsersWithLevel two hits.
        AddUser(6, QStringLiteral("Ефим"), QString(), QString(), QStringLiteral("3"));
        ASSERT_TRUE(manager.Load());
        manager.SetEngineeringPageHook([this] { ++engineeringPageShown; });
    }

    tPasswordManager manager{global};
    int engineeringPageShown = 0;
};

TEST_F(UsersTest, PasswordsGiveTheFirstMatchingUsersLevelAndArchiveTheAttempt)
{
    struct Case {
        const char* typed;
        int level;
        QString archived;
    };
    const Case cases[] = {
        {"4444", 2, QStringLiteral("1:Введен пароль для Анна ")},
        {"5555", 3, QStringLiteral("1:Введен пароль для Борис ")},
        {"6666", 0, kRefusedPassword},  // level "abc": the user was never loaded
        {"abcd", 0, kRefusedPassword},  // case counts
        {"AbCd", 0, QStringLiteral("1:Введен пароль для Дина ")},
        {"44444", 0, kRefusedPassword},
        {"444", 0, kRefusedPassword},
        {"", 0, kRefusedPassword},  // the user without a password is not reached
    };
    for (const Case& c : cases) {
        factory.archive->messages.clear();
        EXPECT_EQ(manager.CheckPassword(QString::fromUtf8(c.typed)), c.level) << c.typed;
        EXPECT_EQ(Archived(), QStringList{c.archived}) << c.typed;
    }
    EXPECT_EQ(engineeringPageShown, 0);
}

TEST_F(UsersTest, CardsGiveTheFirstHoldersLevelAndArchiveTheAttempt)
{
    struct Case {
        const char* code;
        int level;
        QString archived;
    };
    const Case cases[] = {
        {"K1", 2, QStringLiteral("1:Введен ключ доступа для Анна ")},
        {"K2", 3, QStringLiteral("1:Введен ключ доступа для Борис ")},
        {"K4", 0, QStringLiteral("1:Введен ключ доступа для Дина ")},  // accepted, level 0
        {"K3", 0, kRefusedKey},
        {"k1", 0, kRefusedKey},
        {"", 0, kRefusedKey},  // an empty code does not reach the users without a card
    };
    for (const Case& c : cases) {
        factory.archive->messages.clear();
        EXPECT_EQ(manager.CheckKey(QString::fromUtf8(c.code)), c.level) << c.code;
        EXPECT_EQ(Archived(), QStringList{c.archived}) << c.code;
    }
    // A marker value shows that a miss leaves the caller's name as it was; K2 then overwrites it,
    // with Борис and not Вера because row 2 comes first.
    QString name = QStringLiteral("untouched");
    EXPECT_EQ(manager.FindByKey(QStringLiteral("none"), &name), 0);
    EXPECT_EQ(name, QStringLiteral("untouched"));
    EXPECT_EQ(manager.FindByKey(QStringLiteral("K2"), &name), 3);
    EXPECT_EQ(name, QStringLiteral("Борис"));
}

TEST_F(UsersTest, TheServiceCodeOpensTheEngineeringPageWithoutAnArchiveRowOrALogLine)
{
    // 9876 is in no row here: it returns level 0 like a wrong password, and the hook's counter
    // shows that it was taken.
    EXPECT_EQ(manager.CheckPassword(QStringLiteral("9876")), 0);
    EXPECT_EQ(engineeringPageShown, 1);
    EXPECT_TRUE(Archived().isEmpty());
    EXPECT_FALSE(LogText().contains(QStringLiteral("9876")));
}

TEST_F(UsersTest, UsersAreHandedOutWithoutTheirSecrets)
{
    QList<tPassWord> third;
    EXPECT_TRUE(manager.UsersWithLevel(3, &third));
    ASSERT_EQ(third.size(), 2);
    EXPECT_EQ(third[0].name, QStringLiteral("Борис"));
    EXPECT_EQ(third[1].name, QStringLiteral("Ефим"));
    QList<tPassWord> none;
    EXPECT_FALSE(manager.UsersWithLevel(7, &none));
    EXPECT_TRUE(none.isEmpty());

    tPassWord user;
    ASSERT_TRUE(manager.FindById(2, &user));
    EXPECT_EQ(user.id, QStringLiteral("2"));
    EXPECT_EQ(user.name, QStringLiteral("Борис"));
    EXPECT_EQ(user.level, 3);
    EXPECT_EQ(user.phone, QStringLiteral("79000000000"));
    EXPECT_FALSE(manager.FindById(4, &user));  // skipped for its level

    QList<tPassWord> all;
    ASSERT_TRUE(manager.GetUsers(&all));
    EXPECT_EQ(all.size(), 5);
}

TEST_F(UsersTest, ALoginNeedsTheExactNameAndPasswordOfOneUser)
{
    struct Case {
        QString name, password;
        bool ok;
        int level;
    };
    const Case cases[] = {
        {QStringLiteral("Вера"), QStringLiteral("5555"), true, 1},  // not Борис: the name decides
        {QStringLiteral("Анна"), QStringLiteral("4444"), true, 2},
        {QStringLiteral("анна"), QStringLiteral("4444"), false, 0},
        {QStringLiteral("Анна"), QStringLiteral("5555"), false, 0},
        {QStringLiteral("Анна "), QStringLiteral("4444"), false, 0},
        {QStringLiteral("Ефим"), QString(), false, 0},
        {QStringLiteral("Глеб"), QStringLiteral("6666"), false, 0},
    };
    for (const Case& c : cases) {
        // A fresh record each round, so a level left by an earlier login cannot pass for the
        // result of this one; after a failed login the level must be 0.
        tPassWord user;
        EXPECT_EQ(manager.CheckUserPassword(c.name, c.password, &user), c.ok) << c.name.toStdString();
        EXPECT_EQ(user.level, c.level) << c.name.toStdString();
    }
    // Unlike CheckPassword, CheckUserPassword adds no archive row, whether the login succeeds or
    // fails.
    EXPECT_TRUE(Archived().isEmpty());
}

TEST_F(UsersTest, ACardIsBoundByBoundValuesAndTakesEffectAtOnce)
{
    AddUser(7, QStringLiteral("O'Brien"), QStringLiteral("7777"), QString(), QStringLiteral("2"));
    // SetUp has already loaded the manager, so row 7 is unknown to it until this Reload.
    ASSERT_TRUE(manager.Reload());
    // The quotes in the name and in the code would end a string literal if either were pasted into
    // the SQL text; as bound values they arrive unchanged, and the lookup below finds the full
    // code without another Reload.
    EXPECT_TRUE(manager.BindKey(QStringLiteral("O'Brien"), QStringLiteral("K'9\"; DROP TABLE passwd;--")));
    QString name;
    EXPECT_EQ(manager.FindByKey(QStringLiteral("K'9\"; DROP TABLE passwd;--"), &name), 2);
    EXPECT_EQ(name, QStringLiteral("O'Brien"));
    // The others keep their cards, and the table is all there.
    EXPECT_EQ(manager.CheckKey(QStringLiteral("K1")), 2);
    QList<tPassWord> all;
    ASSERT_TRUE(manager.GetUsers(&all));
    EXPECT_EQ(all.size(), 6);
    EXPECT_FALSE(LogText().contains(QStringLiteral("K'9")));
}

TEST_F(UsersTest, NoSecretReachesTheLog)
{
    // The return values do not matter here: an accepted password, a refused one, a card and a
    // binding are run just for what they log. 5555 is not typed in this test, so finding it would
    // mean that loading the table logs passwords.
    manager.CheckPassword(QStringLiteral("4444"));
    manager.CheckPassword(QStringLiteral("1234"));
    manager.CheckKey(QStringLiteral("K1"));
    manager.BindKey(QStringLiteral("Анна"), QStringLiteral("NEWKEY"));
    for (const char* secret : {"4444", "1234", "K1", "NEWKEY", "5555"})
        EXPECT_FALSE(LogText().contains(QString::fromUtf8(secret))) << secret;
}

TEST(SameSecretTest, ComparesWholeTextsAndNeverMatchesEmpty)
{
    EXPECT_TRUE(tPasswordManager::SameSecret(QStringLiteral("1234"), QStringLiteral("1234")));
    EXPECT_TRUE(tPasswordManager::SameSecret(QStringLiteral("пароль"), QStringLiteral("пароль")));
    EXPECT_FALSE(tPasswordManager::SameSecret(QStringLiteral("1234"), QStringLiteral("12345")));
    EXPECT_FALSE(tPasswordManager::SameSecret(QStringLiteral("1234"), QStringLiteral("1235")));
    // Two empty texts are equal but do not count as a match; otherwise an empty entry would fit a
    // user whose stored password is empty.
    EXPECT_FALSE(tPasswordManager::SameSecret(QString(), QString()));
    EXPECT_FALSE(tPasswordManager::SameSecret(QStringLiteral("1234"), QString()));
}

// The table as it reads, or fails to read, at load time.
class UsersTableTest : public ::testing::Test, public test::TUsersFixture {};

TEST_F(UsersTableTest, AnEmptyTableHasNoUsersAndGetUsersLeavesTheListAlone)
{
    CreateTable();
    tPasswordManager manager{global};
    EXPECT_TRUE(manager.Load());
    EXPECT_TRUE(manager.TableRead());
    EXPECT_FALSE(manager.HasUsers());
    // One entry to start with: GetUsers returns false and must not clear it, so the size stays 1.
    QList<tPassWord> users{tPassWord{QStringLiteral("x"), 1, {}, {}}};
    EXPECT_FALSE(manager.GetUsers(&users));
    EXPECT_EQ(users.size(), 1);
}

TEST_F(UsersTableTest, AnUnreadableTableAcceptsNothingUntilItReadsAgain)
{
    tPasswordManager manager{global};
    EXPECT_FALSE(manager.Load());
    EXPECT_FALSE(manager.TableRead());
    EXPECT_TRUE(LogText().contains(QStringLiteral("Таблица пользователей passwd не прочитана")));
    EXPECT_EQ(manager.CheckPassword(QStringLiteral("4444")), 0);
    EXPECT_EQ(manager.CheckKey(QStringLiteral("K1")), 0);
    // Refusals are still archived while the table is unreadable, in the order of the two calls.
    EXPECT_EQ(Archived(), (QStringList{kRefusedPassword, kRefusedKey}));

    CreateTable();
    AddUser(1, QStringLiteral("Анна"), QStringLiteral("4444"), QStringLiteral("K1"), QStringLiteral("2"));
    EXPECT_TRUE(manager.Reload());
    EXPECT_EQ(manager.CheckPassword(QStringLiteral("4444")), 2);
}

// A panel running before its first configuration has no users; a database
// whose passwd cannot be read, or whose file has gone, is not "no users".
TEST_F(UsersTableTest, NoUsersMeansNoDatabaseOrAnEmptyTableNeverAnUnreadableOne)
{
    struct TCase {
        const char* name;
        std::function<void()> prepare;
        bool loaded;
        bool noUsers;
        bool noDatabase;
    };
    // Each case starts from the database at dbPath without a passwd table, a state the end of the
    // loop restores. prepare changes it before the manager is built.
    const TCase cases[] = {
        {"started without a database",
         [this] { global.ConfigDB = std::make_unique<TfastWithCacheDB>(QString()); }, true, true, true},
        {"a database file gone since",
         [this] { global.ConfigDB = std::make_unique<TfastWithCacheDB>(temp.AppDir() + QStringLiteral("gone.vantor")); },
         false, false, false},
        {"no database object", [this] { global.ConfigDB.reset(); }, true, true, true},
        {"an empty table", [this] { CreateTable(); }, true, true, false},
        {"a table with a user",
         [this] {
             CreateTable();
             AddUser(1, QStringLiteral("Анна"), QStringLiteral("4444"), QStringLiteral("K1"), QStringLiteral("2"));
         },
         true, false, false},
        {"no passwd table", [] {}, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        tPasswordManager manager{global};
        EXPECT_EQ(manager.Load(), c.loaded);
        EXPECT_EQ(manager.NoUsers(), c.noUsers);
        EXPECT_EQ(manager.NoDatabase(), c.noDatabase);
        // A missing database loads without an error but reads no table: true && !true gives false
        // there, while an empty table gives true && !false.
        EXPECT_EQ(manager.TableRead(), c.loaded && !c.noDatabase);
        // Nothing is accepted where no user is.
        EXPECT_EQ(manager.CheckPassword(QStringLiteral("0000")), 0);
        // Some cases replaced or reset ConfigDB and some created passwd, so both are put back for
        // the next round; IF EXISTS covers the cases without a table.
        global.ConfigDB = std::make_unique<TfastWithCacheDB>(dbPath, &global.LogSink);
        Sql(QStringLiteral("DROP TABLE IF EXISTS passwd;"));
    }
    // One line for each of the two cases with noDatabase set; the vanished file must not add a
    // third.
    EXPECT_EQ(LogText().count(QStringLiteral("Базы конфигурации нет")), 2);
}

// Without the setting no code opens the engineering page.
class UsersWithoutServiceCodeTest : public ::testing::Test, public test::TUsersFixture {
public:
    UsersWithoutServiceCodeTest() : TUsersFixture(QString()) {}
};

TEST_F(UsersWithoutServiceCodeTest, NoCodeOpensTheEngineeringPage)
{
    CreateTable();
    tPasswordManager manager{global};
    ASSERT_TRUE(manager.Load());
    int shown = 0;
    manager.SetEngineeringPageHook([&] { ++shown; });
    // The empty entry is tried as well, since it must not count as equal to the setting that is
    // absent. 9876 opens the page in UsersTest and is an ordinary refusal here.
    for (const char* typed : {"9876", "0000", ""})
        EXPECT_EQ(manager.CheckPassword(QString::fromUtf8(typed)), 0);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(Archived().size(), 3);
}

}  // namespace
}  // namespace norva
