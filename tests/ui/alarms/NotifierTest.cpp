// The desktop notifier: without a session bus it does nothing and returns at once; on a session
// bus (a private one, under dbus-run-session) a notification reaches the notification service,
// also when sent from a thread other than the GUI's.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>
#include <algorithm>
#include <thread>

#include "ui/notify/DesktopNotifier.h"

using namespace quillo;

namespace {

// Stands in for the desktop's notification service.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Seen {
        QString app, summary, body;
        int urgency = -1;
    };
    // Filled by Notify in the order the calls arrive; sessionBus sorts it before comparing because
    // the two sends come from different threads.
    std::vector<Seen> seen;

public slots:
    // Exported by ExportAllSlots as the Notifications interface's Notify method; the unnamed
    // parameters (replaced id, icon, actions, timeout) are taken and ignored. The returned id is
    // the new list size, so the first notification gets 1.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int) {
        // The urgency is read from the hints map; hints.value falls back to -1 when the key is
        // absent.
        seen.push_back({app, summary, body, hints.value("urgency", -1).toInt()});
        return uint(seen.size());
    }
};

}  // namespace

class NotifierTest : public QObject {
    Q_OBJECT

private slots:
    // Two ways of having no bus: nothing in the environment at all, or an address whose socket
    // path does not exist.
    void noSessionBus_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("runtimeDir");
        // An empty address unsets the variable; the runtime directory points at a directory that
        // does not exist, so no bus socket can be found beneath it either.
        QTest::newRow("nothing in the environment") << QByteArray() << QByteArray("/nonexistent");
        QTest::newRow("an address nobody listens on")
            << QByteArray("unix:path=/nonexistent/quillo-test-bus") << QByteArray();
    }
    void noSessionBus() {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, runtimeDir);
        // Saved so the variables can be put back after the notifier has been destroyed.
        const QByteArray oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // An empty column means "unset", not "set to an empty value".
        address.isEmpty() ? qunsetenv("DBUS_SESSION_BUS_ADDRESS")
                          : qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        runtimeDir.isEmpty() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", runtimeDir);
        {
            // Scoped so the notifier is constructed and destroyed entirely under the altered
            // environment, before it is restored below.
            TDesktopNotifier notifier;
            QVERIFY(!notifier.Available());
            // Must return at once and do nothing; a call that waited on a missing bus would stall
            // the test.
            notifier.Notify("Cold room", "Above range");
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress);
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
    }

    // Run by ctest under dbus-run-session only.
    void sessionBus() {
        // The variable is set only by the ctest run that starts the private bus; otherwise the
        // session bus could be the user's real desktop.
        if (qEnvironmentVariableIsEmpty("QUILLO_TEST_PRIVATE_BUS")) QSKIP("needs a private session bus");
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        // Registered on the same session bus connection the notifier will find, before the
        // notifier is made.
        NotificationService service;
        QVERIFY(
            bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService("org.freedesktop.Notifications"));

        TDesktopNotifier notifier;
        QVERIFY(notifier.Available());
        notifier.Notify("Cold room: Air", "Above range: 9.5 °C");
        // The second notification comes from a plain std::thread, not the GUI thread; joining
        // first ensures both sends have been issued before waiting.
        std::thread action([&notifier] { notifier.Notify("Boiler", "No reply"); });
        action.join();
        // QTRY_COMPARE spins the event loop, which is what lets the incoming calls reach the
        // service's slot.
        QTRY_COMPARE(service.seen.size(), 2u);
        // Sent from two threads: in either order.
        std::sort(service.seen.begin(), service.seen.end(),
                  [](const auto& a, const auto& b) { return a.summary < b.summary; });
        QCOMPARE(service.seen[1].app, QString("Quillo Soft"));
        QCOMPARE(service.seen[1].summary, QString("Cold room: Air"));
        QCOMPARE(service.seen[1].body, QString("Above range: 9.5 °C"));
        // Only the GUI-thread notification's urgency hint is checked.
        QCOMPARE(service.seen[1].urgency, 2);
        QCOMPARE(service.seen[0].summary, QString("Boiler"));
        QCOMPARE(service.seen[0].body, QString("No reply"));
    }
};

// QTEST_MAIN gives the test an application object and an event loop, which the bus calls and
// QTRY_COMPARE need.
QTEST_MAIN(NotifierTest)
#include "NotifierTest.moc"
