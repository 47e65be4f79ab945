#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include <QFrame>
class QLabel;

namespace norva {

class TGlobal;
class Tppkp;
class TZyvSpeedButtonEx;

// Lays its children out left to right, top to bottom, wrapping at its width.
class TFlowPanel : public QWidget {
    Q_OBJECT
public:
    explicit TFlowPanel(QWidget* parent = nullptr) : QWidget(parent) {}
    void Relayout();
    static constexpr int kSpacing = 6;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The panels of a configuration as large two-part buttons; the last one
// pressed stays down and is the selected panel, and pressing one shows the
// owner's apply button.
class TZyvBtnController : public QObject {
    Q_OBJECT
public:
    TZyvBtnController(TGlobal& global, QWidget* host);
    ~TZyvBtnController() override;

    // One button per panel, after the ones there; Selected is cleared.
    void Draw(const std::vector<std::unique_ptr<Tppkp>>& panels);
    void Draw(const QList<Tppkp*>& panels);
    // Frees the buttons and hides the apply button.
    void Clear();

    Tppkp* Selected = nullptr;                  // not owned
    QPointer<QWidget> ApplyButton;              // not owned; placed by the owner

    const QList<TZyvSpeedButtonEx*>& Buttons() const { return buttons_; }
    QWidget* BottomBar() const { return bottomBar_; }
    QLabel* PrevArrow() const { return prevArrow_; }
    QLabel* NextArrow() const { return nextArrow_; }
    int PrevPicture() const { return prevPicture_; }
    int NextPicture() const { return nextPicture_; }
    static QList<QPixmap> PageSwitcherPictures();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddButton(Tppkp* panel);
    void ButtonPressed(TZyvSpeedButtonEx* button);
    void ShowArrow(QLabel* arrow, int picture);

    TGlobal& global_;
    QFrame* main_ = nullptr;
    TFlowPanel* flow_ = nullptr;
    QFrame* bottomBar_ = nullptr;
    QLabel* prevArrow_ = nullptr;
    QLabel* nextArrow_ = nullptr;
    QList<QPixmap> pictures_;
    int prevPicture_ = 0;
    int nextPicture_ = 3;
    QList<TZyvSpeedButtonEx*> buttons_;
};

}  // namespace norva
