#pragma once

// Answers the modal windows the code under test opens: a timer, run by the modal window's own
// event loop, finds the active modal window and applies the first waiting step of its object
// name (each step once). Seen() lists what came, in order.

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quillo::testutil {

class ModalAnswers {
public:
    using Action = std::function<void(QWidget*)>;

    ModalAnswers() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    void Expect(const char* objectName, Action action) { steps_.push_back({objectName, std::move(action)}); }
    // Object names of the modal windows seen, in order.
    const std::vector<std::string>& Seen() const { return seen_; }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            last_ = nullptr;  // the window acted on has gone; the same object may come again
            return;
        }
        if (modal == last_) return;
        auto step = std::find_if(steps_.begin(), steps_.end(), [&](const auto& st) {
            return modal->objectName() == QLatin1String(st.first);
        });
        if (step == steps_.end()) return;
        last_ = modal;
        seen_.push_back(modal->objectName().toStdString());
        const Action action = std::move(step->second);
        steps_.erase(step);
        action(modal);
    }

    QTimer timer_;
    std::deque<std::pair<const char*, Action>> steps_;
    std::vector<std::string> seen_;
    QPointer<QWidget> last_;
};

}  // namespace quillo::testutil
