/*
 * Checks how a register's value, its active flag and the widgets hooked on it move together, and
 * how a list finds and resets its registers. The value is the one state behind it: a value above
 * zero counts as active, SetActive writes 1 or 0 where the flag has to change, and a changed value
 * is passed to the hooked tiles. The tile classes here record those calls. Tile and register may
 * be destroyed in either order, and both orders are tried.
 */
#include "model/register.h"
#include "model/register_list.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>

namespace norva {
namespace {

// Keeps every call in order, so a test sees a repaint too many as well as a wrong value.
class TRecordingTile : public QObject, public IAdvWidget {
public:
    void ShowValue(std::int32_t value) override { shown.push_back(value); }
    std::vector<std::int32_t> shown;
};

TEST(RegisterTest, ValueAndActiveFlagFollowTheTable)
{
    struct TStep {
        enum { Value, Active } op;
        int arg;
        int value;
        bool active;
        std::vector<std::int32_t> shown;  // what the tile has been shown so far
    };
    // One register runs through the whole table, so a step depends on those before it. At -5 the
    // register is inactive: switching it off changes nothing, and switching it on overwrites -5
    // with 1.
    const TStep steps[] = {
        {TStep::Value, 7, 7, true, {7}},
        {TStep::Value, 7, 7, true, {7}},  // unchanged: no repaint
        {TStep::Value, -5, -5, false, {7, -5}},
        {TStep::Active, 0, -5, false, {7, -5}},  // inactive already: value kept
        {TStep::Active, 1, 1, true, {7, -5, 1}},
        {TStep::Value, 0, 0, false, {7, -5, 1, 0}},
    };
    TRegister reg;
    TRecordingTile tile;
    // Hooking on does not paint by itself: after the first step the tile has been shown 7 and
    // nothing before it.
    reg.AddTile(&tile);
    for (const TStep& s : steps) {
        if (s.op == TStep::Value)
            reg.SetValue(s.arg);
        else
            reg.SetActive(s.arg != 0);
        EXPECT_EQ(reg.GetValue(), s.value) << s.arg;
        EXPECT_EQ(reg.Active(), s.active) << s.arg;
        EXPECT_EQ(tile.shown, s.shown) << s.arg;
    }
}

TEST(RegisterTest, ActivatingAnInactiveRegisterWithAValueSetsOne)
{
    TRegister reg;
    reg.SetValue(-7);
    reg.SetActive(true);
    EXPECT_EQ(reg.GetValue(), 1);
}

TEST(RegisterTest, AFreedTileIsNotCalled)
{
    TRegister reg;
    auto tile = std::make_unique<TRecordingTile>();
    reg.AddTile(tile.get());
    tile.reset();
    // Empty without a RemoveTile call: destroying the tile unhooked it.
    EXPECT_TRUE(reg.Tiles().empty());
    reg.SetValue(3);  // under ASan a call into the freed tile would fail here
    reg.SetActive(false);
    EXPECT_EQ(reg.GetValue(), 0);
}

TEST(RegisterTest, EveryTileOnTheRegisterRepaintsAndOneUnhooksOnlyItself)
{
    TRegister reg;
    TRecordingTile first;
    TRecordingTile second;
    reg.AddTile(&first);
    reg.AddTile(&second);
    reg.AddTile(&second);  // hooked on once
    reg.SetValue(4);
    // Switching off writes 0, which reaches the tiles like any other new value.
    reg.SetActive(false);
    EXPECT_EQ(first.shown, (std::vector<std::int32_t>{4, 0}));
    EXPECT_EQ(second.shown, (std::vector<std::int32_t>{4, 0}));
    reg.RemoveTile(&first);
    reg.SetValue(9);
    EXPECT_EQ(first.shown, (std::vector<std::int32_t>{4, 0}));
    EXPECT_EQ(second.shown, (std::vector<std::int32_t>{4, 0, 9}));
}

class TForgettingTile : public QObject, public IAdvWidget {
public:
    void ShowValue(std::int32_t) override {}
    void ForgetRegister() override { forgotten = true; }
    bool forgotten = false;
};

TEST(RegisterTest, AFreedRegisterTellsItsTiles)
{
    TForgettingTile tile;
    {
        // The inner scope ends the register first, while the tile is still alive to be told.
        TRegister reg;
        reg.AddTile(&tile);
    }
    EXPECT_TRUE(tile.forgotten);
}

class RegisterListTest : public ::testing::Test {
protected:
    // The list owns the register; the returned pointer is good only while the list keeps it. Name
    // and code are set before the move, which leaves reg empty.
    TRegister* Add(const QString& name, int code)
    {
        auto reg = std::make_unique<TRegister>();
        reg->name = name;
        reg->RegCode = code;
        return list.Add(std::move(reg));
    }
    TRegisterList list{QStringLiteral("Сработки")};
};

TEST_F(RegisterListTest, LookupsAnswerTheFirstMatch)
{
    TRegister* first = Add(QStringLiteral("online"), 3);
    Add(QStringLiteral("online"), 3);
    TRegister* wide = Add(QStringLiteral("wide"), 259);
    EXPECT_EQ(list.FindByCode(3), first);
    EXPECT_EQ(list.FindByName(QStringLiteral("online")), first);
    EXPECT_EQ(list.FindByName(QStringLiteral("Online")), nullptr);
    // 259 & 0xFF is 3, so the low byte leads to the first "online". The full 259 finds nothing by
    // code, although CodeByName returns it uncut.
    EXPECT_EQ(list.FindByCode(259 & 0xFF), first);
    EXPECT_EQ(list.FindByCode(259), nullptr);
    EXPECT_EQ(list.CodeByName(QStringLiteral("wide")), 259);
    EXPECT_EQ(list.CodeByName(QStringLiteral("missing")), -1);
    EXPECT_EQ(list.Get(list.Count() - 1), wide);
    EXPECT_EQ(list.Get(list.Count()), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
}

TEST_F(RegisterListTest, ResetAllClearsActiveRegisters)
{
    TRegister* a = Add(QStringLiteral("a"), 1);
    TRegister* b = Add(QStringLiteral("b"), 2);
    a->SetValue(9);
    b->SetActive(true);
    // Both are active, a with 9 and b with the 1 that SetActive wrote; a comes first in the list.
    EXPECT_EQ(list.FirstActive(), a);
    list.ResetAll();
    EXPECT_FALSE(list.AnyActive());
    EXPECT_EQ(a->GetValue(), 0);
    EXPECT_EQ(b->GetValue(), 0);
}

}  // namespace
}  // namespace norva
