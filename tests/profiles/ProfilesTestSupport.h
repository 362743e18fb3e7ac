// Shared by the profile, add and volume tests: a started main window and a
// user's pick in a list.
#pragma once

#include "app/MainWindow.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// readable QString values in failure messages
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace profilestest {

// The program's windows as start-up leaves them, first show included.
inline std::unique_ptr<testsupport::TestApp> startApp()
{
    auto app = testsupport::TestApp::create();
    EXPECT_FALSE(app->form->terminateRequested()) << "engine module not found beside the test";
    app->show();
    return app;
}

// What a user's pick does: select, then the list's activation.
inline void pick(QComboBox* list, int index)
{
    list->setCurrentIndex(index);
    emit list->activated(index);
}

inline void pickText(QComboBox* list, const QString& text)
{
    const int index = list->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    pick(list, index);
}

inline QStringList items(const QComboBox* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
    return texts;
}

}  // namespace profilestest
