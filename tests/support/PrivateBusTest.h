// A fixture for code that talks to desktop services over D-Bus.
#pragma once

#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QString>

#include <gtest/gtest.h>

namespace testsupport {

// One private session bus for the suite; per test a `service` connection
// that exports the fakes and a `client` connection the code under test is
// given. A test is skipped where no dbus-daemon is installed.
class PrivateBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    // `object` answers at `path` under the well-known `name`.
    void exportService(const QString& name, const QString& path, QObject* object,
                       QDBusConnection::RegisterOptions options = QDBusConnection::ExportAllSlots);
    // Differs from test to test, for names that must not be reused.
    int testNumber() const { return s_counter; }

    QDBusConnection service{QString()};
    QDBusConnection client{QString()};

private:
    static inline PrivateSessionBus* s_bus = nullptr;
    static inline QString s_address;
    static inline int s_counter = 0;
};

}  // namespace testsupport
