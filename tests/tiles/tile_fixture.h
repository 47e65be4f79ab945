#pragma once

#include "support/screen/screen_kit.h"

#include <QBuffer>
#include <QImage>
#include <QWidget>

#include <memory>

namespace norva::test {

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
