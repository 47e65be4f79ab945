/*
 * Checks floor plans from database row to screen: loading, drawing device marks, colour lists,
 * dragging and tapping. Each floor holds two images of the same plan; DrawDevice paints the live
 * one and ApplyColorList the event one. A colour list names devices by their index in Devices(),
 * so that order has to hold even when a device is freed. Colour lists are applied in queued steps,
 * and a test must let the event loop run until ColorListApplied before it looks at pixels.
 */
#include "tiles/floor.h"
#include "tiles/floor_keeper.h"

#include "core/color_helper.h"
#include "core/fast_with_cache_db.h"
#include "core/log.h"
#include "tiles/system_test_fixture.h"
#include "tiles/tile_color.h"
#include "support/wait.h"

#include <QBuffer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace norva {
namespace {

// PNG is lossless, so pixel checks can compare exact colours.
QByteArray Png(int width, int height, QColor colour = QColor(240, 236, 224))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// Floors rows on a temporary database, pictures as PNG blobs.
class FloorKeeperTest : public test::TScreenTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        test::CreateEmptyFile(dir.filePath(QStringLiteral("floors.db")));
        db = std::make_unique<TfastWithCacheDB>(dir.filePath(QStringLiteral("floors.db")), &log);
        // The columns have no number type, which lets a row carry text where a number belongs, as
        // the bad rows below need.
        ASSERT_TRUE(db->ExecSQL(QStringLiteral(
            "CREATE TABLE floors (id, fl_name, fl_width, fl_height, fl_img BLOB, fl_img_ext, fl_coeffMTP, "
            "fl_iconSize)")));
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void Row(const QVariantList& values)
    {
        ASSERT_TRUE(db->ExecSQL(QStringLiteral("INSERT INTO floors VALUES (?,?,?,?,?,?,?,?)"), values));
    }
    QString LogText() const { return log.EarlyLog().join(u'\n'); }

    QTemporaryDir dir;
    TLog log;
    // Declared last and so destroyed first, while the log it points to and the folder with its
    // file still exist.
    std::unique_ptr<TfastWithCacheDB> db;
};

TEST_F(FloorKeeperTest, LoadsRowsInOrderSkipsRowsThatAreNotNumbersAndFindsTheFirstOfAnId)
{
    Row({7, QStringLiteral("Первый"), 20, 10, Png(200, 100), QStringLiteral("png"), 10, 40});
    Row({7, QStringLiteral("Второй с тем же id"), 20, 10, Png(100, 50), QStringLiteral("png"), 5, 20});
    Row({8, QStringLiteral("Плохой размер"), QStringLiteral("широкий"), 10, Png(10, 10), QStringLiteral("png"), 10, 40});
    // Unlike the bad width above, a text id does not drop the row: the floor loads and is found
    // under id 1. That makes 3 floors from 4 rows.
    Row({QStringLiteral("x"), QStringLiteral("Плохой id"), 20, 10, Png(20, 10), QStringLiteral("png"), 1, 4});
    tFloorKeeper keeper(db.get(), &log);
    keeper.Load();

    ASSERT_EQ(keeper.Count(), 3);
    EXPECT_EQ(keeper.FindFloor(7)->Name, QStringLiteral("Первый"));
    EXPECT_EQ(keeper.FindFloor(7)->LiveImage()->Picture().size(), QSize(200, 100));
    EXPECT_EQ(keeper.FindFloor(7)->EventImage()->Picture().size(), QSize(200, 100));
    EXPECT_FLOAT_EQ(keeper.FindFloor(7)->CoeffMTP(), 10.0F);
    EXPECT_EQ(keeper.FindFloor(7)->IconSize(), 40);
    EXPECT_EQ(keeper.FindFloor(8), nullptr);
    EXPECT_TRUE(LogText().contains(QStringLiteral("floors: строка id 8 пропущена"))) << LogText().toStdString();
    EXPECT_EQ(keeper.FindFloor(1)->Name, QStringLiteral("Плохой id"));

    keeper.Clear();
    EXPECT_EQ(keeper.Count(), 0);
    EXPECT_EQ(keeper.FindFloor(7), nullptr);
}

// The demo's floor 1 with its devices placed: ИП-1 at (25, 30), icon size 40,
// coefficient 10, so its rectangle is 13..37 x 18..42.
class FloorTest : public test::TDemoInstallationTest {
protected:
    void SetUp() override
    {
        Start();
        Load();
        floor = floors->FindFloor(1);
        ASSERT_NE(floor, nullptr);
        ASSERT_EQ(floor->LiveImage()->Picture().size(), QSize(200, 100));
    }
    // Borrowed from floors, which deletes it when cleared.
    Tfloor* floor = nullptr;
};

TEST_F(FloorTest, DrawDeviceFillsTheRectangleInTheDeviceColourWithABlackEdge)
{
    TADevice* ip1 = Device(0, 1);
    ASSERT_EQ(ip1->Floor(), floor);
    // QRect counts both corner pixels as inside, so 13 to 37 is 25 pixels wide with the device at
    // 25 in the middle. The black edge is one pixel: 13 is black and 14 already has the device
    // colour.
    EXPECT_EQ(QRect(QPoint(ip1->IconLeft, ip1->IconTop), QPoint(ip1->IconRight, ip1->IconBottom)),
              QRect(QPoint(13, 18), QPoint(37, 42)));
    floor->DrawDevice(ip1);
    const QImage& live = floor->LiveImage()->Picture();
    EXPECT_EQ(live.pixelColor(25, 30), ToQColor(ip1->Color()));
    EXPECT_EQ(live.pixelColor(14, 30), ToQColor(ip1->Color()));
    EXPECT_EQ(live.pixelColor(13, 30), QColor(Qt::black));
    EXPECT_EQ(live.pixelColor(25, 18), QColor(Qt::black));
    EXPECT_EQ(live.pixelColor(50, 30), QColor(240, 236, 224));  // the plan's own floor between marks
    // The event plan stays untouched.
    EXPECT_EQ(floor->EventImage()->Picture().pixelColor(25, 30), QColor(240, 236, 224));
}

TEST_F(FloorTest, ColourListDrawsNamedItemsAndGreyForMissingOrBadOnes)
{
    // Devices on floor 1 in placing order: loop 1's four, then loop 2's three.
    const QList<TADevice*> devices = floor->Devices();
    ASSERT_EQ(devices.size(), 7);
    QSignalSpy applied(floor, &Tfloor::ColorListApplied);
    // Items are index=colour, split by a bar. Device 0 turns red, device 2 has an unknown colour
    // name, and 1 and 3 are not listed; these three must all come out grey instead of keeping an
    // older colour.
    floor->ApplyColorList(QStringLiteral("0=clRed|2=неЦвет"));
    ASSERT_TRUE(test::WaitUntil([&] { return applied.count() == 1; }));
    const QImage& plan = floor->EventImage()->Picture();
    auto centre = [](const TADevice* d) { return QPoint(d->PixelX, d->PixelY); };
    EXPECT_EQ(plan.pixelColor(centre(devices[0])), QColor(255, 0, 0));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(plan.pixelColor(centre(devices[i])), QColor(128, 128, 128)) << i;
    // An ellipse: the rectangle's corner keeps the plan.
    EXPECT_EQ(plan.pixelColor(devices[0]->IconLeft + 1, devices[0]->IconTop + 1), QColor(240, 236, 224));
}

TEST_F(FloorTest, GetColorListRoundTripsThroughTheEventPlan)
{
    const QString list = floor->GetColorList();
    const QStringList items = list.split(u'|');
    ASSERT_EQ(items.size(), 7);
    // The index is the place in Devices(), the same one ApplyColorList reads, so a list taken now
    // can be painted later.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(items[i], QStringLiteral("%1=%2").arg(i).arg(ColorToText(floor->Devices()[i]->Color())));
    QSignalSpy applied(floor, &Tfloor::ColorListApplied);
    floor->ApplyColorList(list);
    ASSERT_TRUE(test::WaitUntil([&] { return applied.count() == 1; }));
    for (TADevice* d : floor->Devices())
        EXPECT_EQ(floor->EventImage()->Picture().pixelColor(d->PixelX, d->PixelY), ToQColor(d->Color()));
}

TEST_F(FloorTest, AFreedDeviceKeepsItsPlaceSoTheIndexesOfTheOthersStay)
{
    // A copy of the pointers: entry 1 is stale once the device is replaced, so only entry 2 is
    // compared and none is dereferenced.
    const QList<TADevice*> before = floor->Devices();
    Loop(0)->AddDevice(QStringLiteral("99"), 1, 2, 0, 1, 1);  // replaces address 2, device 1
    const QList<TADevice*> after = floor->Devices();
    ASSERT_EQ(after.size(), 7);
    EXPECT_EQ(after[1], nullptr);
    EXPECT_EQ(after[2], before[2]);
    // A null place yields no item, yet the items after it keep their numbers; closing the gap
    // would give the later devices their neighbours' colours. With seven places an index has one
    // digit, so "1=" can only match item 1.
    EXPECT_FALSE(floor->GetColorList().contains(QStringLiteral("1=")));
    EXPECT_TRUE(floor->GetColorList().contains(QStringLiteral("2=")));
}

TEST_F(FloorTest, ClearingTheFloorsBetweenColourSteppingEndsThePass)
{
    // Turns null when the floor is deleted; the plain floor pointer dangles from then on and is
    // not used again.
    QPointer<Tfloor> watched(floor);
    floor->ApplyColorList(QStringLiteral("0=clRed|1=clRed|2=clRed"));
    ASSERT_TRUE(factory.loops->HandleMessage(Code(TShleyfCode::Clear), {}));
    EXPECT_TRUE(watched.isNull());
    // The queued steps die with the floor; nothing runs on it.
    QCoreApplication::processEvents();
    EXPECT_EQ(floors->Count(), 0);
}

// Plays the window that receives taps: it records the devices reported and can refuse taps through
// active.
class FakeTapTarget : public QObject, public IFloorTapTarget {
public:
    bool FloorTapsAccepted() const override { return active; }
    void FloorDeviceTapped(TADevice* device) override { tapped << device; }
    bool active = true;
    QList<TADevice*> tapped;
};

TEST_F(FloorTest, DragsScrollOnlyBeyondFivePixels)
{
    MakeHost(400, 300);
    QScrollArea box(host.get());
    box.setGeometry(0, 0, 400, 300);
    TFloorImage* image = floor->EventImage();
    // Larger than the 400 x 300 box, so the bars have room for 500 and 300; a scroll bar clamps
    // values beyond its range.
    image->resize(2000, 1000);
    box.setWidget(image);
    box.show();
    box.horizontalScrollBar()->setValue(500);
    box.verticalScrollBar()->setValue(300);
    floor->ImageMouseDown(image, {100, 100});
    floor->ImageMouseMove(image, {105, 105});
    EXPECT_EQ(box.horizontalScrollBar()->value(), 500);
    EXPECT_EQ(box.verticalScrollBar()->value(), 300);
    // Six pixels across pass the limit, and then both axes follow, even the one that moved only 3.
    // The distance counts from the press at (100, 100): 500 - 6 = 494 and 300 - 3 = 297.
    floor->ImageMouseMove(image, {106, 103});
    EXPECT_EQ(box.horizontalScrollBar()->value(), 494);
    EXPECT_EQ(box.verticalScrollBar()->value(), 297);
    floor->ImageMouseUp(image, {106, 103});
    // A QScrollArea deletes the widget it holds, and this image belongs to the floor, so it is
    // taken out before box ends.
    box.takeWidget();
    image->setParent(nullptr);
}

struct TTapCase {
    const char* name;
    QSize widget;
};

class FloorTapTest : public FloorTest, public ::testing::WithParamInterface<TTapCase> {};

TEST_P(FloorTapTest, ATapOnTheRectangleEdgeFindsTheDeviceOnlyWhileTheWindowTakesTaps)
{
    FakeTapTarget target;
    floors->SetTapTarget(&target);
    TFloorImage* image = floor->LiveImage();
    image->resize(GetParam().widget);
    TADevice* ip2 = Device(0, 2);
    // The rectangle's left edge pixel, mapped from the plan to the widget.
    const QPoint edge = image->ToWidget(QPoint(ip2->IconLeft, ip2->PixelY));
    // Both mappings must agree to the pixel, or a tap on the edge could land beside the rectangle.
    EXPECT_EQ(image->ToImage(edge), QPoint(ip2->IconLeft, ip2->PixelY));
    floor->ImageMouseDown(image, edge);
    floor->ImageMouseUp(image, edge);
    ASSERT_EQ(target.tapped.size(), 1);
    EXPECT_EQ(target.tapped[0], ip2);
    // One plan pixel left of the edge, which can be several widget pixels at the larger scales.
    const QPoint outside = image->ToWidget(QPoint(ip2->IconLeft - 1, ip2->PixelY));
    floor->ImageMouseUp(image, outside);
    EXPECT_EQ(target.tapped.size(), 1);

    // Same spot as the tap that worked, so only the window's refusal can keep the count at 1.
    target.active = false;
    floor->ImageMouseUp(image, edge);
    EXPECT_EQ(target.tapped.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Scales, FloorTapTest,
                         ::testing::Values(TTapCase{"Scale1", {200, 100}}, TTapCase{"Scale2", {400, 200}},
                                           TTapCase{"LetterboxedFullScreen", {1920, 1200}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norva
