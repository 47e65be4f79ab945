#include "forms/get_new_value_form.h"
#include "forms/keypad.h"
#include "forms/main_form.h"
#include "forms/password_form.h"
#include "forms/window_stack.h"
#include "forms/windows.h"

#include "core/global.h"
#include "core/placeholder_manager.h"
#include "support/placeholder_managers.h"
#include "support/recording_runner.h"
#include "support/screen/screen_kit.h"
#include "support/temp_root.h"

#include <QPushButton>
#include <QTest>

namespace norva {
namespace {

// The dialog and keypad as the program builds them, on the demo installation.
class PasswordInTheWindowsTest : public test::TScreenTest {
protected:
    PasswordInTheWindowsTest()
    {
        root.InstallDemoConfig();
        root.WriteFile(root.Under(QStringLiteral("/norva/norva.ini")), "[ServiceCode]\ncode=5678\n");
        global.StartUp(factory);
        windows = BuildWindows(global, {});
        windows->Screen->show();
    }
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
    windows->PasswordForm->WrongPasswordTimer().SetEnabled(false);
    Type(QStringLiteral("2222"));
    EXPECT_EQ(levels, QList<int>{2});
    EXPECT_EQ(windows->Stack->Active(), windows->mainForm);

    tPassWord user;
    EXPECT_TRUE(global.PasswordManager->CheckUserPassword(QStringLiteral("Инженер"), QStringLiteral("3333"), &user));
    EXPECT_EQ(user.level, 3);
}

}  // namespace
}  // namespace norva
