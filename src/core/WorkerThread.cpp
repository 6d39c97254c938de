#include "WorkerThread.h"

#include <cstdio>
#include <exception>

#include "Log.h"
#include "Tr.h"

namespace quillo {

WorkerThread::WorkerThread(std::string name) : name_(std::move(name)) {}

WorkerThread::~WorkerThread() {
    // Reaching here with a running body is a bug in the derived class; stopping it now is the
    // least harmful answer (the derived part is gone, so the body must not touch it again).
    if (Started() && !Finished()) {
        std::fprintf(stderr, "quillo: worker thread '%s' destroyed while running\n", name_.c_str());
        Stop();
    }
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void WorkerThread::Start() {
    std::lock_guard lock(joinMutex_);
    if (started_.exchange(true)) return;
    thread_ = std::thread([this] { Run(); });
}

void WorkerThread::Run() {
    try {
        Execute();
    } catch (const std::exception& e) {
        AddLogEntry(trf("Internal error in thread %s: %s", name_.c_str(), e.what()), 0);
    } catch (...) {
        AddLogEntry(trf("Internal error in thread %s: %s", name_.c_str(), "unknown exception"), 0);
    }
    finished_.store(true, std::memory_order_release);
}

void WorkerThread::Stop() {
    terminated_.store(true, std::memory_order_release);
    wake_.Set();
}

void WorkerThread::WaitFor() {
    std::lock_guard lock(joinMutex_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    thread_.join();
}

void WorkerThread::StopAndWait() {
    Stop();
    WaitFor();
}

void WorkerThread::Wake() {
    wake_.Set();
}

bool WorkerThread::WaitForWake(std::chrono::milliseconds timeout) {
    return wake_.WaitFor(timeout);
}

void WorkerThread::WaitForWake() {
    wake_.Wait();
}

}  // namespace quillo
