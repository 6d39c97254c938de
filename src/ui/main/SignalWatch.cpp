/*
 * Turns SIGTERM and SIGINT into the shutDownRequested signal through a non-blocking pipe that a
 * socket notifier reads.
 */
#include "SignalWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace quillo {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnShutDownSignal(int number) {
    // errno is restored after the write, so the interrupted code sees its own value.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a request; nothing more is needed.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TSignalWatch::TSignalWatch(QObject* parent) : QObject(parent) {
    // If the pipe cannot be made, no handler is installed and Active() stays false.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TSignalWatch::ReadPipe);
    struct sigaction action = {};
    action.sa_handler = OnShutDownSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

TSignalWatch::~TSignalWatch() {
    if (!notifier_) return;
    // The default actions come back before the pipe closes, so a late signal does not write to a
    // closed descriptor.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    delete notifier_;
    notifier_ = nullptr;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TSignalWatch::ReadPipe() {
    unsigned char byte = 0;
    int last = 0;
    while (read(g_pipe[0], &byte, 1) == 1) last = byte;
    if (last != 0) emit shutDownRequested(last);
}

}  // namespace quillo
