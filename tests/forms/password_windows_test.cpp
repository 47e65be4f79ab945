/*
 * Checks the password dialog as BuildWindows wires it into the whole set of windows, over a demo
 * configuration in a temporary root. Both tests ask through the shared access gate and click
 * digits on the dialog's keypad. The first follows the level back to the caller, and the second
 * opens the engineering page with the service code and measures the contrast of its tab labels
 * from a screenshot.
 */
#include "forms/get_new_value_form.h"
#include "forms/keypad.h"
#include "forms/main_form.h"
#include "forms/password_form.h"
#include "forms/window_stack.h"
#include "forms/windows.h"
#include "forms/engineering_page.h"

#include "core/global.h"
#include "core/placeholder_manager.h"
#include "support/placeholder_managers.h"
#include "support/recording_runner.h"
#include "support/screen/screen_kit.h"
#include "support/temp_root.h"

#include <QMap>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace norva {
namespace {

// The dialog and keypad as the program builds them, on the demo installation.
class PasswordInTheWindowsTest : public test::TScreenTest {
protected:
    // The configuration and the ini file are written before StartUp, and the windows are built on
    // the started global. The code 5678 set here is the one the tests type.
    PasswordInTheWindowsTest()
    {
        root.InstallDemoConfig();
        root.WriteFile(root.Under(QStringLiteral("/norva/norva.ini")), "[ServiceCode]\ncode=5678\n");
        global.StartUp(factory);
        windows = BuildWindows(global, {});
        windows->Screen->show();
    }
    // The reverse of construction: the windows go first, while the managers they were built on
    // still run.
    ~PasswordInTheWindowsTest() override
    {
        windows.reset();
        global.Shutdown();
    }
    void Type(const QString& digits)
    {
        for (QChar digit : digits)
            QTest::mouseClick(windows->PasswordForm->Keypad()->Button(QString(digit)), Qt::LeftButton);
    }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    // Declared after root and runner because its options are made from them, and before factory,
    // which takes a reference to it.
    TGlobal global{root.Options(&runner)};
    test::TPlaceholderManagers factory{global};
    std::unique_ptr<TWindows> windows;
};

TEST_F(PasswordInTheWindowsTest, TheGateAnswersTheDemoUsersLevelAndTheServiceCodeOpensTheEngineeringPage)
{
    ASSERT_EQ(windows->Services.accessGate, windows->PasswordForm);
    ASSERT_EQ(windows->Services.numberEntry, windows->GetNewValueForm);
    QList<int> levels;
    windows->Services.accessGate->AskLevel([&](int level) { levels << level; });
    EXPECT_TRUE(windows->Stack->IsActive(windows->PasswordForm));
    Type(QStringLiteral("5678"));
    EXPECT_FALSE(windows->mainForm->MDPanel->isHidden());
    EXPECT_TRUE(levels.isEmpty());
    // The service code counted as a wrong password and started the blink. Stopping it keeps a tick
    // from falling into the next entry.
    windows->PasswordForm->WrongPasswordTimer().SetEnabled(false);
    Type(QStringLiteral("2222"));
    EXPECT_EQ(levels, QList<int>{2});
    EXPECT_EQ(windows->Stack->Active(), windows->mainForm);

    tPassWord user;
    EXPECT_TRUE(global.PasswordManager->CheckUserPassword(QStringLiteral("Инженер"), QStringLiteral("3333"), &user));
    EXPECT_EQ(user.level, 3);
}

// Relative luminance contrast, 1 (none) to 21 (black on white).
double TabContrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger value on top makes the order of the arguments irrelevant. White on black
    // gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The page the service code opens: every tab's label, the selected one too,
// stands out from its own tab.
TEST_F(PasswordInTheWindowsTest, TheEngineeringPagesTabLabelsStandOutFromTheirTabs)
{
    windows->Services.accessGate->AskLevel([](int) {});
    Type(QStringLiteral("5678"));
    TmainForm* main = windows->mainForm;
    ASSERT_FALSE(main->MDPanel->isHidden());
    // The service code leaves the check waiting with the dialog on top, so it is cancelled to keep
    // it out of the screenshot.
    windows->PasswordForm->CancelButton()->click();
    QTabBar* tabs = main->EngineeringPage->tabBar();
    // With two different selections, tabs 0 and 3 are each measured both selected and unselected.
    for (int index : {0, 3}) {
        SCOPED_TRACE(index);
        main->EngineeringPage->setCurrentIndex(index);
        const QImage shot = test::Grab(windows->Screen.get(), QStringLiteral("engineering_tabs_%1").arg(index));
        for (int tab = 0; tab < tabs->count(); ++tab) {
            // tabRect is relative to the tab bar, while the screenshot covers the whole screen
            // widget, so the corner is mapped before pixels are read.
            const QRect area(tabs->mapTo(windows->Screen.get(), tabs->tabRect(tab).topLeft()), tabs->tabRect(tab).size());
            ASSERT_GE(area.height(), 30) << "tab " << tab;
            // The tab's own colour is its most common one; the label's core is the one farthest from it.
            QMap<QRgb, int> counts;
            // Leaves out three pixels on each side, so borders and neighbouring tabs do not count.
            // A tab 30 pixels high with its top at 0 is read from row 3 to row 26.
            for (int y = area.top() + 3; y < area.bottom() - 2; ++y)
                for (int x = area.left() + 3; x < area.right() - 2; ++x)
                    ++counts[shot.pixel(x, y)];
            QRgb background = 0;
            int most = 0;
            for (auto it = counts.begin(); it != counts.end(); ++it)
                if (it.value() > most) {
                    most = it.value();
                    background = it.key();
                }
            // 1 is the contrast of the background with itself, so a tab with no visible label
            // stays at 1 and fails.
            double best = 1;
            for (auto it = counts.begin(); it != counts.end(); ++it)
                best = std::max(best, TabContrast(QColor(background), QColor(it.key())));
            // 4.5 is the usual accessibility minimum for normal text.
            EXPECT_GE(best, 4.5) << "tab " << tab << (tab == index ? " (selected)" : "");
        }
    }
}

}  // namespace
}  // namespace norva
