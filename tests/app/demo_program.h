#pragma once

// The program's windows built as main builds them, in one process with the
// program's own managers on the demo installation and a pseudo-terminal at
// the co-processor port; what the in-process screen tests share.

#include "app_factory.h"
#include "core/global.h"
#include "demo_run.h"
#include "forms/keypad.h"
#include "forms/main_form.h"
#include "forms/password_form.h"
#include "forms/windows.h"
#include "model/shleyf_manager.h"
#include "support/pty.h"
#include "support/screen/screen_kit.h"
#include "support/wait.h"

#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>

namespace norva::test {

class TIgnoredExit : public IProgramExit {
public:
    void ExitProgram() override {}
};

class TDemoProgramTest : public TScreenTest {
protected:
    // The windows up and the delayed load done. `clockTick` is the panel's
    // own second, which also wakes the frame queue towards the port.
    void StartProgram(std::chrono::milliseconds clockTick)
    {
        // The program's managers listen on the panel's fixed ports.
        ASSERT_TRUE(lock.TakeRunLock());
        ASSERT_TRUE(InstallDemo(root));
        port = std::make_unique<TCoprocessorPty>(root.Under(QStringLiteral("/dev/ttyUSB0")));
        ASSERT_TRUE(port->Ok());
        global.StartUp(factory);
        TWindowsOptions options;
        options.clockTick = clockTick;
        options.loadDelay = std::chrono::hours(1);
        options.programExit = &exit;
        windows = BuildWindows(global, options);
        windows->Screen->show();
        // The delayed load, now.
        windows->mainForm->kostilTmr.Tick();
        loops = global.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf);
        ASSERT_TRUE(loops);
        ASSERT_TRUE(WaitUntil([&] { return loops->Loaded(); }));
    }
    void TearDown() override
    {
        if (windows)
            windows->Shutdown();
        global.Shutdown();
        windows.reset();
    }

    // Waits until `text` left on the port, counting from what was read before.
    bool PortSent(const QByteArray& text)
    {
        return WaitUntil([&] {
            fromPanel += port->ReadAvailable();
            return fromPanel.contains(text);
        }, std::chrono::seconds(20));
    }
    // Forgets what the panel sent so far.
    void DrainPort()
    {
        fromPanel += port->ReadAvailable();
        fromPanel.clear();
    }

    void TypeOnKeypad(const QString& digits)
    {
        TKeypad* keypad = windows->PasswordForm->Keypad();
        for (const QChar digit : digits) {
            QPushButton* button = keypad->Button(QString(digit));
            ASSERT_NE(button, nullptr) << digit.toLatin1();
            QTest::mouseClick(button, Qt::LeftButton);
            WaitUntil([] { return true; });  // the posted key reaches the edit
        }
    }

    // The screen's pixel at a point of the widget.
    QColor At(QWidget* widget, QPoint pos)
    {
        return PixelAt(windows->Screen->grab().toImage(), widget->mapTo(windows->Screen.get(), pos));
    }

    TNorvaRun lock;
    TTempRoot root;
    TGlobal global{root.Options(nullptr)};
    TAppFactory factory{global};
    TIgnoredExit exit;
    std::unique_ptr<TCoprocessorPty> port;
    std::unique_ptr<TWindows> windows;
    TShleyfManager* loops = nullptr;
    QByteArray fromPanel;
};

}  // namespace norva::test
