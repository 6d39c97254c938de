#pragma once

// Alarm notifications on the user's desktop: the freedesktop notification service on the session
// bus. Where no session bus is (a server without a desktop, a cron job) every notification is
// skipped without a word: the event log and the other actions still tell of the alarm.
//
// Threads: Notify may be called from any thread (the alarm actions run on a thread of their own);
// the sends are serialised by the notifier's mutex. It never waits for the service's answer, so a
// slow or hung notification service delays nothing. Made and freed on one thread, with a Qt
// application object alive.

#include <QString>
#include <mutex>
#include <string>

#include "app/AlarmActions.h"

namespace quillo {

class TDesktopNotifier final : public TAlarmNotifier {
public:
    // Connects to the session bus of the environment (DBUS_SESSION_BUS_ADDRESS, else the user's
    // bus socket in XDG_RUNTIME_DIR); never starts a bus.
    TDesktopNotifier();
    ~TDesktopNotifier() override;
    TDesktopNotifier(const TDesktopNotifier&) = delete;
    TDesktopNotifier& operator=(const TDesktopNotifier&) = delete;

    // A session bus was reached.
    bool Available() const { return connected_; }
    void Notify(const std::string& title, const std::string& body) override;

private:
    const QString name_;  // of this notifier's own connection
    bool connected_ = false;
    std::mutex mutex_;
};

}  // namespace quillo
