#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include "gl_driver.h"
#include "testing/isolation.h"
#include "window/window_handle.h"

Q_IMPORT_QML_PLUGIN(VeltraPlugin)

// The program's own X display comes first; the application object lives inside main and ends
// before it returns.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (!veltra::test::use_own_display()) return 1;
    veltra::window::select_opengl_rendering();
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        result = RUN_ALL_TESTS();
        veltra::testing_ui::keep_gl_driver_loaded();
    }
    return result;
}
