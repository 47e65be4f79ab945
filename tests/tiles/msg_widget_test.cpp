#include "tiles/msg_widget.h"

#include "tiles/caption_label.h"
#include "tiles/tile_fixture.h"
#include "tiles/tile_font.h"
#include "tiles/widget_panel.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QLabel>

#include <optional>

namespace norva {
namespace {

using test::TTileTest;

class TRecordingWindows : public IMsgTileWindows {
public:
    void ShowSystemTest() override { opened << QStringLiteral("system test"); }
    void ShowDisabling() override { opened << QStringLiteral("disabling"); }
    void ShowBlocking() override { opened << QStringLiteral("blocking"); }
    void ShowDetails() override { opened << QStringLiteral("details"); }
    QStringList opened;
};

class TMsgFixedClock : public IClock {
public:
    std::chrono::steady_clock::time_point Now() const override { return now; }
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

// Message tiles of 214 pixels and 17-point captions in a square-tile panel, as
// the main screen's message panel makes them.
class MsgWidgetTest : public TTileTest {
protected:
    void SetUp() override
    {
        MakeHost(1100, 400);
        panel = std::make_unique<TWidgetPanel>(host.get(), QRect(0, 0, 1100, 400), 214, 17);
        panel->SetGap(1);
        SelectedMsgWidget = nullptr;
    }

    tMsgWidget* Make(const TAliase& params, const QString& top = QStringLiteral("Пожар, адрес 1"),
                     const QString& bottom = QStringLiteral("ИП-1"), TColor color = 0x0000FF)
    {
        QByteArray png = IconPng();
        QBuffer picture(&png);
        picture.open(QIODevice::ReadOnly);
        auto* tile = new tMsgWidget(QStringLiteral("$Строка1=ПОЖАР;"), top, bottom, &picture, color, 0xFFFFFF,
                                    panel->Canvas(), 1, 1, 214, 17, params, 4, {&windows, &clock});
        tile->SetDragPanel(panel.get());
        tile->show();
        return tile;
    }

    static TAliase Params(std::optional<QString> callv)
    {
        TAliase params;
        params.SetValue(QStringLiteral("zonenum"), QStringLiteral("3"));
        params.SetValue(QStringLiteral("plumecontroller"), QStringLiteral("1"));
        if (callv)
            params.SetValue(QStringLiteral("callv"), *callv);
        return params;
    }

    TRecordingWindows windows;
    TMsgFixedClock clock;
    std::unique_ptr<TWidgetPanel> panel;
};

TEST_F(MsgWidgetTest, CallvChoosesWhatATapOnAnyPartOpens)
{
    struct Case {
        std::optional<QString> callv;
        QString opens;  // empty: nothing
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("details")},
        {QString(), QStringLiteral("details")},
        {QStringLiteral("SeeAdrUst"), QStringLiteral("system test")},
        {QStringLiteral("None"), QString()},
        {QStringLiteral("DisabledScreen"), QStringLiteral("disabling")},
        {QStringLiteral("BlockedScreen"), QStringLiteral("blocking")},
        {QStringLiteral("Other"), QString()},
    };
    for (const Case& c : cases) {
        const QString name = c.callv ? QStringLiteral("'%1'").arg(*c.callv) : QStringLiteral("absent");
        windows.opened.clear();
        SelectedMsgWidget = nullptr;
        tMsgWidget* tile = Make(Params(c.callv));
        QWidget* parts[] = {tile->WhitePicture(), tile->TopLabel(), tile->BottomLabel(), tile};
        for (QWidget* part : parts) {
            const QPoint at = part == tile ? QPoint(3, 107) : QPoint(part->width() / 2, part->height() / 2);
            test::Tap(part, at);
        }
        const QStringList expected = c.opens.isEmpty() ? QStringList() : QStringList(4, c.opens);
        EXPECT_EQ(windows.opened, expected) << qPrintable(name);
        EXPECT_EQ(SelectedMsgWidget.data(), c.opens == u"details" ? tile : nullptr) << qPrintable(name);
        delete tile;
    }
}

TEST_F(MsgWidgetTest, ADragBeyondThreePixelsOpensNothingAndAWobbleOpens)
{
    tMsgWidget* tile = Make(Params(std::nullopt));
    test::Press(tile, {100, 100});
    test::MoveTo(tile, {104, 100});
    test::Release(tile, {104, 100});
    EXPECT_TRUE(windows.opened.isEmpty());
    EXPECT_FALSE(tile->Dragged()) << "the release clears the mark";

    test::Press(tile->TopLabel(), {20, 5});
    test::MoveTo(tile->TopLabel(), {23, 8});
    test::Release(tile->TopLabel(), {23, 8});
    EXPECT_EQ(windows.opened, QStringList{QStringLiteral("details")});
}

// A text whose width in the 17-point caption font lies within [from, to) tile widths.
QString TextOfWidthBetween(double from, double to)
{
    const QFontMetrics metrics(FontOfPoints(17));
    QString text;
    while (metrics.horizontalAdvance(text) < from * 214)
        text += u'Ш';
    return metrics.horizontalAdvance(text) < to * 214 ? text : QString();
}

TEST_F(MsgWidgetTest, TooWideCaptionsShrinkByTheirWidthInTiles)
{
    EXPECT_EQ(FontHeightOfPoints(17), -23);
    struct Case {
        double from, to;  // caption width in tile widths
        int height;       // font height after fitting; 0 the default font
    };
    const Case cases[] = {{1.5, 2.0, 0}, {2.5, 3.0, -12}, {10.0, 11.0, -21}};
    for (const Case& c : cases) {
        const QString text = TextOfWidthBetween(c.from, c.to);
        ASSERT_FALSE(text.isEmpty()) << c.from;
        EXPECT_EQ(ShrunkFontHeight(-23, QFontMetrics(FontOfPoints(17)).horizontalAdvance(text), 214), c.height);
        tMsgWidget* tile = Make(Params(std::nullopt), text, QStringLiteral("ИП-1"));
        const QFont expected = FontOfHeight(c.height);
        EXPECT_EQ(tile->TopLabel()->font(), expected) << c.from;
        EXPECT_EQ(tile->BottomLabel()->font(), FontOfPoints(17)) << "a short caption keeps its size";
        // Wrapped, the caption stays inside the tile and shows all its lines.
        EXPECT_LE(tile->TopLabel()->geometry().right(), tile->width() - 1);
        EXPECT_GE(tile->TopLabel()->height(), tile->TopLabel()->heightForWidth(tile->TopLabel()->width()));
        delete tile;
    }
}

TEST_F(MsgWidgetTest, MatchesIgnoresTheZoneAndTheParameters)
{
    tMsgWidget* a = Make(Params(std::nullopt));
    TAliase other = Params(QStringLiteral("None"));
    other.SetValue(QStringLiteral("zonenum"), QStringLiteral("9"));
    tMsgWidget* b = Make(other);
    EXPECT_EQ(a->ZoneText, QStringLiteral("3"));
    EXPECT_EQ(b->ZoneText, QStringLiteral("9"));
    EXPECT_EQ(a->LoopNumberText(), QStringLiteral("1"));
    EXPECT_TRUE(a->Matches(b->MessageText(), b->GetTopCaption(), b->GetBottomCaption(), b->EventClass()));
    EXPECT_FALSE(a->Matches(b->MessageText(), b->GetTopCaption(), b->GetBottomCaption(), 5));
    EXPECT_FALSE(a->Matches(b->MessageText(), QStringLiteral("пожар, адрес 1"), b->GetBottomCaption(), 4))
        << "case counts";
    b->SetBottomCaption(QStringLiteral("ИП-2"));
    EXPECT_FALSE(a->Matches(b->MessageText(), b->GetTopCaption(), QStringLiteral("ИП-2"), 4));
    EXPECT_TRUE(b->Matches(b->MessageText(), b->GetTopCaption(), QStringLiteral("ИП-2"), 4)) << "current caption";
}

TEST_F(MsgWidgetTest, ArrivalComesFromTheClockAndColourLeavesThePictureShown)
{
    tMsgWidget* tile = Make(Params(std::nullopt), QStringLiteral("1"), QStringLiteral("2"), 0x00FFFF);
    EXPECT_EQ(tile->ArrivalTime(), clock.now);
    // Yellow gives black text; a message tile has one picture and keeps showing it.
    EXPECT_EQ(tile->GetColor(), 0x00FFFFu);
    EXPECT_TRUE(tile->WhitePicture()->isVisibleTo(tile));
    tile->SetWidgetColor(0x0000FF);
    EXPECT_EQ(tile->GetTextColor(), 0xFFFFFFu);
    const QImage image = test::Grab(tile, QStringLiteral("msg_tile_red"));
    EXPECT_EQ(test::PixelAt(image, {4, 107}).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(test::PixelAt(image, {107, 107}).rgb(), QColor(250, 250, 250).rgb());
}

TEST_F(MsgWidgetTest, SelectedTileIsNullOnceTheTileIsFreed)
{
    tMsgWidget* tile = Make(Params(std::nullopt));
    test::Tap(tile, {100, 100});
    ASSERT_EQ(SelectedMsgWidget.data(), tile);
    delete tile;
    EXPECT_TRUE(SelectedMsgWidget.isNull());
}

}  // namespace
}  // namespace norva
