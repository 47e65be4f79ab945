#pragma once

#include "core/tiles_services.h"
#include "model/guarded.h"
#include "model/minimal_base_object.h"

#include <QFrame>
#include <QPointer>

class QLabel;

namespace norva {

class ISystem2Window;
class TminimalBaseObject;
class TADevice;
class TNewShleyf;

// A square tile of the system-test window standing for a loop or a device,
// in its state colour. A tap selects its object on the window.
class TsysTestAuWidget : public QFrame, public ISysTestAuWidget {
    Q_OBJECT
public:
    // A device tile with the device's type name at the bottom.
    static TsysTestAuWidget* Create(QWidget* host, int top, int left, int width, int height, int fontSize,
                                    const QString& caption, TADevice* device, ISystem2Window* window);
    // A loop tile whose caption font shrinks until it fits.
    static TsysTestAuWidget* CreateFitted(QWidget* host, int top, int left, int width, int height, int fontSize,
                                          const QString& caption, TNewShleyf* loop, ISystem2Window* window);
    ~TsysTestAuWidget() override;

    // ISysTestAuWidget
    void SetColors(TColor background, TColor font, TColor bottomLabelFont) override;

    void Click();
    void SetRaised(bool raised);
    bool Raised() const;

    QString Caption() const;
    TminimalBaseObject* Object() const { return object_.data(); }
    TColor Color() const { return color_; }
    QLabel* CaptionLabel() const { return caption_; }
    QLabel* BottomLabel() const { return bottom_; }
    int CaptionFontSize() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TsysTestAuWidget(QWidget* host, int top, int left, int width, int height, const QString& caption,
                     ISystem2Window* window);
    void SetCaptionFontSize(int points);

    QPointer<TminimalBaseObject> object_;
    QLabel* caption_ = nullptr;
    QLabel* bottom_ = nullptr;
    TGuarded<ISystem2Window> window_;
    TColor color_ = 0;
};

// The tile tapped last; reads null once that tile is freed.
TsysTestAuWidget* SelectedSysTestTile();
void SetSelectedSysTestTile(TsysTestAuWidget* tile);

}  // namespace norva
