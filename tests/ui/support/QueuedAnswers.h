#pragma once

// A question service for tests: each question gets the next answer of the queue, and what was
// asked is kept (object name, text, parent). It is installed for its own scope, over the main
// window or the plain boxes, so no box is shown while it lives (a main window made after it is
// installed over it in turn). A question with no answer left, or whose box has no such button,
// fails the test.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/common/Questions.h"

namespace quillo::testutil {

class QueuedAnswers : public TQuestions {
public:
    struct Question {
        std::string name;
        QString text;
        QWidget* parent;
    };

    // The answers, in the order the questions are to come.
    explicit QueuedAnswers(std::initializer_list<QMessageBox::StandardButton> answers = {})
        : answers_(answers) {}
    void Answer(QMessageBox::StandardButton button) { answers_.push_back(button); }
    const std::vector<Question>& Asked() const { return asked_; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Question& a : asked_) names.push_back(a.name);
        return names;
    }
    std::size_t Unused() const { return answers_.size(); }

    QMessageBox::StandardButton Ask(const TQuestion& question, QWidget* parent) override {
        return Next(question, parent);
    }
    // Answered once the asker's call has returned, as a box that does not wait is; never after
    // the parent has gone or the question was taken back.
    QPointer<QObject> Open(const TQuestion& question, QWidget* parent,
                           std::function<void(QMessageBox::StandardButton)> answered) override {
        const QMessageBox::StandardButton button = Next(question, parent);
        auto* handle = new QObject(parent ? static_cast<QObject*>(parent) : &owner_);
        QTimer::singleShot(0, handle, [handle, button, answered = std::move(answered)] {
            answered(button);
            handle->deleteLater();
        });
        return handle;
    }

private:
    QMessageBox::StandardButton Next(const TQuestion& question, QWidget* parent) {
        asked_.push_back({question.name.toStdString(), question.text, parent});
        const std::string what = "question \"" + question.name.toStdString() + "\": ";
        if (answers_.empty()) {
            QTest::qFail((what + "no answer left").c_str(), __FILE__, __LINE__);
            return QMessageBox::NoButton;
        }
        const QMessageBox::StandardButton button = answers_.front();
        answers_.pop_front();
        if (!question.buttons.testFlag(button))
            QTest::qFail((what + "its box has no such button").c_str(), __FILE__, __LINE__);
        return button;
    }

    QObject owner_;  // of the open questions that have no parent
    std::deque<QMessageBox::StandardButton> answers_;
    std::vector<Question> asked_;
    TQuestionsInstall install_{*this};  // last, so it is the first to go
};

}  // namespace quillo::testutil
