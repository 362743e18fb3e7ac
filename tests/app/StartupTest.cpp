#include "app/MainWindow.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(Startup, WindowsAreCreated)
{
    auto app = testsupport::TestApp::create();
    ASSERT_NE(app->form, nullptr);
}
