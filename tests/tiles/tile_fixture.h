#pragma once

#include "support/screen/screen_kit.h"
#include "tiles/panel_outputs.h"

#include <QBuffer>
#include <QImage>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace norva::test {

// Records each LED, relay and sound call, in order, as a short text.
class TRecordingOutputs : public IPanelOutputs {
public:
    void LedOn(int led) override { calls << QStringLiteral("LED%1=1").arg(led); }
    void LedOff(int led) override { calls << QStringLiteral("LED%1=0").arg(led); }
    void ReleOn(int relay) override { calls << QStringLiteral("REL%1=1").arg(relay); }
    void ReleOff(int relay) override { calls << QStringLiteral("REL%1=0").arg(relay); }
    void ResetSound() override { calls << QStringLiteral("SOUND99"); }
    QStringList calls;
};

// A shown top-level host of a given size for panels to live on, and a small
// icon as the configuration database would hold it.
class TTileTest : public TScreenTest {
protected:
    void MakeHost(int width, int height)
    {
        host = std::make_unique<QWidget>();
        host->resize(width, height);
        host->show();
    }

    // A PNG icon: opaque white square on a transparent ground.
    static QByteArray IconPng(int size = 32)
    {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int y = size / 4; y < size * 3 / 4; ++y)
            for (int x = size / 4; x < size * 3 / 4; ++x)
                image.setPixelColor(x, y, QColor(250, 250, 250));
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return data;
    }

    std::unique_ptr<QWidget> host;
};

}  // namespace norva::test
