/*
 * Builds a square loop tile and turns a press on it into one of two loop commands. Pressing starts
 * a timer handed in by the creator, whose Tag holds a tick count; releasing stops it, and the
 * count chooses between switching the loop and re-reading it. Either command first puts a question
 * to the operator, and its second half runs from the callback, so the tile and the loop are
 * checked again there. When the loop or a needed service is absent, the command ends without
 * effect.
 */
#include "tiles/shleyf_widget.h"

#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/model_services.h"
#include "core/notify_timer.h"
#include "devices/archive_manager.h"
#include "tiles/caption_label.h"
#include "tiles/tile_color.h"
#include "tiles/tile_font.h"

#include <QImage>
#include <QLabel>

#include <cmath>

namespace norva {

Tshleyfwidget::Tshleyfwidget(QWidget* host, const QString& topCaption, const QString& bottomCaption, int size,
                             TNotifyTimer* pressTimer, const TLoopTileServices& services)
    : Twidget(host, topCaption, bottomCaption, size, size), pressTimer_(pressTimer), services_(services)
{
    numberLabel_ = new QLabel(this);
}

Tshleyfwidget* Tshleyfwidget::Create(const QString& topCaption, const QString& bottomCaption,
                                     const QString& loopNumber, QIODevice* picture, TColor color, TColor textColor,
                                     QWidget* host, int left, int top, int size, int fontSize,
                                     TNotifyTimer* pressTimer, const TLoopTileServices& services)
{
    auto* tile = new Tshleyfwidget(host, topCaption, bottomCaption, size, pressTimer, services);
    tile->numberLabel_->setText(loopNumber);
    tile->Build(picture, color, textColor, left, top, TFrameKind::None);

    // The picture for black text: the icon's colour negative, transparency kept.
    QImage negative = ReadPicture(picture).convertToFormat(QImage::Format_ARGB32);
    // InvertRgb flips the three colour channels and leaves alpha as it is: 0xFF204060 becomes
    // 0xFFDFBF9F.
    negative.invertPixels(QImage::InvertRgb);
    tile->AddBlackPicture(negative);

    const int side = int(std::trunc(0.07 * size));
    tile->SetCaptionStyle(side, Qt::AlignRight, Qt::AlignLeft);
    tile->SetCaptionFontPoints(fontSize);
    tile->topLabel_->raise();

    QLabel* number = tile->numberLabel_;
    number->setFont(FontOfPoints(fontSize));
    number->setAlignment(Qt::AlignCenter);
    // Sizes the label to its text and font, so both must be set by now.
    number->adjustSize();
    const int half = int(std::trunc(0.5 * size));
    // One character starts at the tile's middle, a longer number half a font size further left.
    // With size 120 and font 24, half is 60: "7" goes to (60, 52) and "12" to (48, 48).
    if (loopNumber.size() < 2)
        number->move(half, half - fontSize / 3);
    else
        number->move(half - fontSize / 2, half - fontSize / 2);
    number->raise();
    tile->WatchPointer(number);
    tile->SetWidgetColor(color);
    return tile;
}

void Tshleyfwidget::SetWidgetColor(TColor color)
{
    if (numberLabel_) {
        QPalette palette = numberLabel_->palette();
        palette.setColor(QPalette::WindowText, ToQColor(color));
        numberLabel_->setPalette(palette);
    }
    Twidget::SetWidgetColor(color);
}

void Tshleyfwidget::SetShleyf(IShleyfTileLoop* loop)
{
    loop_ = loop;
    // The cross-cast finds the QObject side of the loop, if it has one, so that its deletion can
    // be noticed. A loop that is no QObject is kept as a bare pointer, and its owner must call
    // SetShleyf(nullptr) before freeing it. Null casts to null and so clears the tile.
    loopGuard_ = dynamic_cast<QObject*>(loop);
    loopGuarded_ = loopGuard_ != nullptr;
}

IShleyfTileLoop* Tshleyfwidget::GetShleyf() const
{
    // An empty guard alone is ambiguous: loopGuarded_ tells a loop that was deleted from one that
    // never was a QObject.
    if (loopGuarded_ && loopGuard_.isNull())
        return nullptr;
    return loop_;
}

void Tshleyfwidget::SetChannelText(const QString& text)
{
    if (channelText_ != text)
        channelText_ = text;
}

void Tshleyfwidget::SetSystemIdText(const QString& text)
{
    if (systemIdText_ != text)
        systemIdText_ = text;
}

void Tshleyfwidget::PointerDown(QPoint)
{
    if (pressTimer_)
        pressTimer_->SetEnabled(true);
}

void Tshleyfwidget::PointerUp(QPoint, bool)
{
    if (!pressTimer_)
        return;
    pressTimer_->SetEnabled(false);
    // With a one-second tick, a release after 1.5 s reads 1 and switches the loop, while one after
    // 2.3 s reads 2 and re-reads it.
    if (pressTimer_->Tag < 2)
        ToggleLoop();
    else
        ReinitLoop();
}

void Tshleyfwidget::ToggleLoop()
{
    // Checked before asking, so the operator is not questioned when there is no loop to switch.
    if (!GetShleyf())
        return;
    if (!services_.passwordGate)
        return;
    // The answer comes later: the tile or its loop may have gone meanwhile.
    QPointer<Tshleyfwidget> self(this);
    services_.passwordGate->AskLevel([self](int level) {
        if (self)
            self->ApplyToggle(level);
    });
}

void Tshleyfwidget::ApplyToggle(int level)
{
    // The loop is fetched anew because it may have been freed while the question was open. A level
    // below 2 leaves it untouched and writes no archive row.
    IShleyfTileLoop* loop = GetShleyf();
    if (level < 2 || !loop)
        return;
    // The row names the state after the switch: loop 3, found enabled, is disabled and archived as
    // "Шлейф 3 Выключен".
    const QString number = QString::number(loop->TileLoopNumber());
    QString text;
    if (loop->TileLoopEnabled()) {
        loop->SetEnabled(false);
        text = QStringLiteral("Шлейф ") + number + QStringLiteral(" Выключен");
    } else {
        loop->SetEnabled(true);
        text = QStringLiteral("Шлейф ") + number + QStringLiteral(" Включен");
    }
    StoreArchiveRow(text);
}

void Tshleyfwidget::StoreArchiveRow(const QString& text) const
{
    // The archive is optional: with no global object, dispatcher or archive in its slot the row is
    // dropped, while the switch already made stands.
    TManagerDispatcher* registry = services_.global ? services_.global->ManagerDispatcher.get() : nullptr;
    if (auto* archive = registry ? registry->Get<TArchiveManager>(TSlot::Archive) : nullptr)
        archive->StoreEvent(text, nullptr);
}

void Tshleyfwidget::ReinitLoop()
{
    TManagerDispatcher* registry = services_.global ? services_.global->ManagerDispatcher.get() : nullptr;
    const auto* loops = registry ? registry->Get<IShleyfLookup>(TSlot::Shleyf) : nullptr;
    // Outside auto-configuration a long press ends here, before the operator sees a question.
    if (!GetShleyf() || !loops || !loops->AutoConfig())
        return;
    if (!services_.dialogs)
        return;
    QPointer<Tshleyfwidget> self(this);
    services_.dialogs->AskYesNo(QStringLiteral("Инженерный режим"), QStringLiteral("Переинциализация"),
                                [self](bool yes) {
                                    if (self && yes)
                                        self->ApplyReinit();
                                });
}

void Tshleyfwidget::ApplyReinit()
{
    TManagerDispatcher* registry = services_.global ? services_.global->ManagerDispatcher.get() : nullptr;
    if (!registry)
        return;
    IShleyfTileLoop* loop = GetShleyf();
    if (!loop)
        return;
    const QString number = QString::number(loop->TileLoopNumber());
    // The loop is disabled before its tiles and devices go. Discovery is turned on after the old
    // devices are cleared, so that it starts from an empty loop, matching the 0 put on top.
    loop->SetEnabled(false);
    // services_.global cannot be null here, since registry was read through it.
    if (services_.global->SystemTest)
        services_.global->SystemTest->RemoveLoopTiles(number);
    loop->ClearDevices();
    loop->SetDeviceDiscovery(true);
    SetTopCaption(QStringLiteral("0"));
    if (auto* messages = registry->Get<IMsgManager>(TSlot::Msg))
        messages->RemoveByLoop(number);
}

}  // namespace norva
