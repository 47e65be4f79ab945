// Test programs of the screen side run on Qt's offscreen platform unless told otherwise.
#include <gmock/gmock.h>

#include <QApplication>

// Memory that the system's font and graphics libraries keep until exit is not ours.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n"
           "leak:libfreetype\n"
           "leak:libharfbuzz\n"
           "leak:libQt6Gui\n"
           "leak:libglib\n"
           "leak:libdbus\n";
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
