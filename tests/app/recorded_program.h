#pragma once

// The program's windows built as main builds them, in one process with the
// program's own managers on the demo installation; the commands it would run
// and what it tells the operator are recorded. Touches go through QTest.

#include "app_factory.h"
#include "core/global.h"
#include "forms/keypad.h"
#include "forms/main_form.h"
#include "forms/menu_form.h"
#include "forms/password_form.h"
#include "operator/update_po_fakes.h"
#include "forms/window_stack.h"
#include "forms/windows.h"
#include "model/shleyf_manager.h"
#include "norva_run.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>

namespace norva::test {

inline void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// "Меню", then the entry, as the operator reaches it.
inline void OpenMenuEntry(TWindows& windows, const QString& entry)
{
    windows.mainForm->MenuClick();
    auto* menu = static_cast<TMenuForm*>(windows.MenuForm);
    ASSERT_TRUE(windows.Stack->IsActive(menu));
    const int row = TMenuForm::Entries().indexOf(entry);
    ASSERT_GE(row, 0);
    while (menu->MenuLB->currentRow() < row)
        Click(menu->DownBtn);
    while (menu->MenuLB->currentRow() > row)
        Click(menu->UpBtn);
    Click(menu->EnterBtn);
}

inline void EnterPassword(TWindows& windows, const QString& digits)
{
    ASSERT_TRUE(windows.Stack->IsActive(windows.PasswordForm));
    for (QChar digit : digits)
        Click(windows.PasswordForm->Keypad()->Button(QString(digit)));
}

// Taps the entry of that text at the view's root once its model lists it;
// false when it never does.
inline bool TapEntry(QAbstractItemView* view, const QString& text)
{
    QModelIndex found;
    WaitUntil([&] {
        const QModelIndex parent = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(parent); ++row)
            if (view->model()->index(row, 0, parent).data().toString() == text)
                found = view->model()->index(row, 0, parent);
        return found.isValid();
    });
    if (!found.isValid())
        return false;
    view->scrollTo(found);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(found).center());
    return true;
}

class TRecordedProgramTest : public ::testing::Test {
protected:
    // The windows up and the demo's loops loaded.
    void StartProgram(TWindowsOptions options = {})
    {
        ASSERT_TRUE(FixedPortsFree());
        global.StartUp(factory);
        options.programExit = &exit;
        options.loadDelay = std::chrono::milliseconds(10);
        windows = BuildWindows(global, options);
        global.InfoPopup = &popup;  // what the operator is told, as a list
        windows->Screen->show();
        loops = global.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf);
        ASSERT_TRUE(WaitUntil([&] { return loops && loops->Loaded(); }));
    }
    void TearDown() override
    {
        windows.reset();
        global.Shutdown();
    }

    // The program's managers listen on the panel's fixed ports.
    TNorvaRun lock;
    TTempRoot root;
    TRecordingRunner runner;
    TGlobal global{root.Options(&runner)};
    TAppFactory factory{global};
    TRecordingExit exit;
    TUpdateRecordingPopup popup;
    std::unique_ptr<TWindows> windows;
    TShleyfManager* loops = nullptr;
};

}  // namespace norva::test
