#pragma once

// SIGTERM and SIGINT (a session ending, a service stopping, Ctrl+C) turned into a Qt signal on
// the GUI thread: the handler only writes the signal number into a pipe, which a socket notifier
// reads in the event loop, so the shut-down itself never runs inside a signal handler.
//
// Threads: made and used on the GUI thread; one per process.

#include <QObject>

class QSocketNotifier;

namespace quillo {

class TSignalWatch : public QObject {
    Q_OBJECT
public:
    explicit TSignalWatch(QObject* parent = nullptr);
    ~TSignalWatch() override;
    bool Active() const { return notifier_ != nullptr; }

signals:
    void shutDownRequested(int signalNumber);

private:
    void ReadPipe();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillo
