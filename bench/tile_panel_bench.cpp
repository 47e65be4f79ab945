// 200 loop tiles on the main screen's 1327 x 590 loop panel: a full repaint of
// the visible area, one drag-scroll step (scroll and repaint), and one step of
// the caption-fitting pass, each as median and 99th percentile over many
// samples (the fitting step also as its longest). The reference in the same
// run is the same grid of plain QFrames with three QLabels each in a
// QScrollArea, scrolled and measured the same way.

#include "bench_support.h"

#include "tiles/shleyf_widget.h"
#include "tiles/shleyf_widget_panel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace norva {
namespace {

constexpr int kTiles = 200;
constexpr int kWidth = 1327;
constexpr int kHeight = 590;
constexpr int kColumns = 5;
constexpr int kStep = 12;  // pixels per drag event: a brisk finger at 60 Hz

QByteArray IconPng()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 16; y < 48; ++y)
        for (int x = 16; x < 48; ++x)
            image.setPixelColor(x, y, QColor(250, 250, 250));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// Status texts as loops show them; the long ones are wider than a tile's caption.
QString StatusText(int i)
{
    static const char* const texts[] = {"Норма", "Инициализация", "Откл.", "Обрыв шлейфа на входе контроллера",
                                        "КЗ на выходе"};
    return QString::fromUtf8(texts[i % 5]);
}

TColor StatusColor(int i)
{
    static const TColor colors[] = {0x008000, 0xFF0000, 0xFF0000, 0x00FFFF, 0x00FFFF};
    return colors[i % 5];
}

// One screen: the loop panel, or the plain reference grid.
class TScreen {
public:
    virtual ~TScreen() = default;
    virtual QScrollArea* Box() const = 0;
    virtual void PressAt(QPoint pos) = 0;
    virtual void MoveTo(QPoint pos) = 0;
    // One step of fitting the captions of the tile at the index.
    virtual void FitStep(int index) = 0;

    // Paints the whole visible area into an image: the offscreen platform's
    // repaint() of an unexposed window would paint nothing.
    void Repaint()
    {
        QWidget* view = Box()->viewport();
        if (frame_.size() != view->size())
            frame_ = QImage(view->size(), QImage::Format_ARGB32_Premultiplied);
        view->render(&frame_);
    }

private:
    QImage frame_;
};

class TLoopScreen : public TScreen {
public:
    TLoopScreen()
    {
        host_.resize(kWidth, kHeight);
        host_.show();
        panel_ = std::make_unique<TShleyfWidgetPanel>(&host_, kColumns, nullptr, TLoopTileServices{});
        QByteArray icon = IconPng();
        for (int i = 0; i < kTiles; ++i) {
            QBuffer picture(&icon);
            picture.open(QIODevice::ReadOnly);
            Tshleyfwidget* tile = panel_->AddWidget(QString::number(i % 40), QStringLiteral("Откл."), &picture,
                                                    0xFF0000, 0xFFFFFF, i % 2, i / 2 + 1, i + 1);
            tile->SetWidgetColor(StatusColor(i));
            tile->SetBottomCaption(StatusText(i));
        }
        QApplication::processEvents();
    }
    QScrollArea* Box() const override { return panel_->ScrollBox(); }
    void PressAt(QPoint pos) override { panel_->HostMouseDown(Box(), pos); }
    void MoveTo(QPoint pos) override { panel_->HostMouseMove(Box(), pos); }
    void FitStep(int index) override { static_cast<Twidget*>(panel_->Tile(index))->FitCaptions(); }

private:
    QWidget host_;
    std::unique_ptr<TShleyfWidgetPanel> panel_;
};

class TPlainScreen : public TScreen {
public:
    TPlainScreen()
    {
        host_.resize(kWidth, kHeight);
        box_ = new QScrollArea(&host_);
        box_->setGeometry(0, 0, kWidth, kHeight);
        box_->setFrameShape(QFrame::NoFrame);
        auto* canvas = new QWidget;
        const int size = kWidth / kColumns - (kColumns + 1);
        const int rows = (kTiles + kColumns - 1) / kColumns;
        canvas->resize(kColumns * (size + 1) + 1, rows * (size + 1) + 1);
        for (int i = 0; i < kTiles; ++i) {
            auto* frame = new QFrame(canvas);
            frame->setGeometry(1 + (i % kColumns) * (size + 1), 1 + (i / kColumns) * (size + 1), size, size);
            frame->setAutoFillBackground(true);
            const TColor c = StatusColor(i);
            QPalette palette = frame->palette();
            palette.setColor(QPalette::Window, QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
            palette.setColor(QPalette::WindowText, Qt::white);
            frame->setPalette(palette);
            auto* top = new QLabel(QString::number(i % 40), frame);
            top->setGeometry(0, 0, size, size / 5);
            top->setAlignment(Qt::AlignRight);
            auto* number = new QLabel(QString::number(i + 1), frame);
            number->setGeometry(size / 2 - 10, size / 2 - 10, 40, 30);
            auto* bottom = new QLabel(StatusText(i), frame);
            bottom->setGeometry(0, size - size / 5, size, size / 5);
            bottoms_.push_back(bottom);
        }
        box_->setWidget(canvas);
        host_.show();
        QApplication::processEvents();
    }
    QScrollArea* Box() const override { return box_; }
    void PressAt(QPoint pos) override { press_ = pos; }
    void MoveTo(QPoint pos) override
    {
        QScrollBar* bar = box_->verticalScrollBar();
        bar->setValue(bar->value() - (pos.y() - press_.y()));
        press_ = pos;
    }
    // The plain labels' counterpart: does the caption fit its width?
    void FitStep(int index) override
    {
        QLabel* label = bottoms_[std::size_t(index)];
        benchmark::DoNotOptimize(label->fontMetrics().horizontalAdvance(label->text()) > label->width());
    }

private:
    QWidget host_;
    QScrollArea* box_ = nullptr;
    QPoint press_;
    std::vector<QLabel*> bottoms_;
};

double Percentile(std::vector<double> samples, double p)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t at = std::min(samples.size() - 1, std::size_t(p * double(samples.size() - 1) + 0.5));
    return samples[at];
}

// Runs `step` once per iteration, timing it; reports the median, the 99th
// percentile and the longest sample in milliseconds.
void Measure(benchmark::State& state, const std::function<void()>& step)
{
    std::vector<double> ms;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        step();
        const double took = double(clock.nsecsElapsed()) / 1e6;
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
    }
    state.counters["median_ms"] = Percentile(ms, 0.5);
    state.counters["p99_ms"] = Percentile(ms, 0.99);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
}

std::unique_ptr<TScreen> MakeScreen(bool loops)
{
    if (loops)
        return std::make_unique<TLoopScreen>();
    return std::make_unique<TPlainScreen>();
}

void BM_Repaint(benchmark::State& state)
{
    auto screen = MakeScreen(state.range(0) != 0);
    Measure(state, [&] { screen->Repaint(); });
}

// Down the grid and back up in steps of kStep pixels, each step repainted.
void BM_DragStep(benchmark::State& state)
{
    auto screen = MakeScreen(state.range(0) != 0);
    const int bottom = screen->Box()->verticalScrollBar()->maximum();
    QPoint finger(600, 400);
    int direction = -1;  // the finger moves up: the content scrolls down
    screen->PressAt(finger);
    Measure(state, [&] {
        const int value = screen->Box()->verticalScrollBar()->value();
        if ((direction < 0 && value >= bottom) || (direction > 0 && value <= 0))
            direction = -direction;
        finger.ry() += direction * kStep;
        screen->MoveTo(finger);
        screen->Repaint();
    });
}

void BM_FitStep(benchmark::State& state)
{
    auto screen = MakeScreen(state.range(0) != 0);
    int index = 0;
    Measure(state, [&] {
        screen->FitStep(index);
        index = (index + 1) % kTiles;
    });
}

void Args(benchmark::internal::Benchmark* b)
{
    b->ArgName("loop_tiles")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Repaint)->Apply(Args)->Iterations(500);
BENCHMARK(BM_DragStep)->Apply(Args)->Iterations(1000);
BENCHMARK(BM_FitStep)->Apply(Args)->Iterations(2000);

}  // namespace
}  // namespace norva

int main(int argc, char** argv)
{
    norva::bench::DefaultToOffscreen();
    return norva::bench::RunBenchmarks<QApplication>(argc, argv);
}
