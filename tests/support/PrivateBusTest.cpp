/*
 * Starts one private bus per suite and opens two newly named connections to it for each test,
 * skipping the test when the bus has no address.
 */
#include "tests/support/PrivateBusTest.h"

namespace testsupport {

void PrivateBusTest::SetUpTestSuite()
{
    s_bus = new PrivateSessionBus;
    s_address = s_bus->address();
}

void PrivateBusTest::TearDownTestSuite()
{
    delete s_bus;
    s_bus = nullptr;
}

void PrivateBusTest::SetUp()
{
    if (s_address.isEmpty()) GTEST_SKIP() << "no dbus-daemon on this machine";
    // a connection name is remembered for the whole process
    const QString n = QString::number(++s_counter);
    service = QDBusConnection::connectToBus(s_address, "bus-test-service-" + n);
    client = QDBusConnection::connectToBus(s_address, "bus-test-client-" + n);
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(client.isConnected());
}

void PrivateBusTest::TearDown()
{
    // GoogleTest calls this after a skipped SetUp too, when both connections are still the unnamed
    // defaults.
    QDBusConnection::disconnectFromBus(service.name());
    QDBusConnection::disconnectFromBus(client.name());
}

void PrivateBusTest::exportService(const QString& name, const QString& path, QObject* object,
                                   QDBusConnection::RegisterOptions options)
{
    // The object goes first, so a client that sees the name already finds something answering at
    // the path.
    ASSERT_TRUE(service.registerObject(path, object, options));
    ASSERT_TRUE(service.registerService(name));
}

}  // namespace testsupport
