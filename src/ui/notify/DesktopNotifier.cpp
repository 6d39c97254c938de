/*
 * Sends each alarm as a fire-and-forget Notify call to the freedesktop notification service over a
 * D-Bus connection of the notifier's own, opened by name. The constructor finds the bus address in
 * the environment and connects under a name unique to the instance. Notify builds the call and
 * sends it only when that connection came up. The destructor disconnects by the same name.
 */
#include "DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <cstdlib>

#include "core/AppInfo.h"

namespace quillo {

namespace {

// Only the environment's own bus: an address left to the D-Bus library could autolaunch one.
QString SessionBusAddress() {
    // Example: XDG_RUNTIME_DIR=/run/user/1000 with no DBUS_SESSION_BUS_ADDRESS gives
    // unix:path=/run/user/1000/bus, but only if that socket exists.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return {};
    const QString socket = runtime + QStringLiteral("/bus");
    return QFileInfo(socket).exists() ? QStringLiteral("unix:path=") + socket : QString();
}

QString ConnectionName() {
    // fetch_add gives each notifier its own name (quillo-notifier-0, -1, ...), so one notifier's
    // destructor disconnects only its own connection.
    static std::atomic<int> made{0};
    return QStringLiteral("quillo-notifier-%1").arg(made.fetch_add(1));
}

// An alarm stays on the screen until the user dismisses it.
constexpr unsigned char kUrgencyCritical = 2;

}  // namespace

TDesktopNotifier::TDesktopNotifier() : name_(ConnectionName()) {
    const QString address = SessionBusAddress();
    if (address.isEmpty()) return;
    // Stays false when no address was found or the connection failed, and Notify then returns at
    // once.
    connected_ = QDBusConnection::connectToBus(address, name_).isConnected();
}

TDesktopNotifier::~TDesktopNotifier() {
    QDBusConnection::disconnectFromBus(name_);
}

void TDesktopNotifier::Notify(const std::string& title, const std::string& body) {
    if (!connected_) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyCritical));
    // Follows the Notify signature: app name, replaces-id 0 for a new notification, icon, summary,
    // body, no actions, hints, and -1 for the server's default timeout.
    call << QString::fromUtf8(kAppTitle) << 0u << QStringLiteral("dialog-warning")
         << QString::fromStdString(title) << QString::fromStdString(body) << QStringList() << hints << -1;
    // Only the send is locked; the message is built outside the lock.
    const std::lock_guard<std::mutex> lock(mutex_);
    // Sent without waiting for the answer.
    QDBusConnection(name_).send(call);
}

}  // namespace quillo
