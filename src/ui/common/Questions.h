#pragma once

// Every question and message box of the desktop program goes through one service, so that the
// one who answers can be swapped: the main window while it lives (it keeps the modal boxes it
// shows, and closes them all as "No" at a shut-down that asks nothing), a test's queue of
// answers, or, with neither, plain boxes as a page shown alone needs them.
//
// Threads: GUI thread only (installing, asking and answering alike); workers ask through the UI
// link, which brings their questions here.

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

namespace quillo {

// A box as a value: what it says and what it may be answered.
struct TQuestion {
    QString name;  // the box's object name, which tests and pictures know it by
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class TQuestions {
public:
    virtual ~TQuestions() = default;
    // Shows the question over parent (none: a window of its own) and waits for the answer; a
    // box closed with no button pressed answers NoButton.
    virtual QMessageBox::StandardButton Ask(const TQuestion& question, QWidget* parent) = 0;
    // Shows the question over parent without waiting; answered runs with the button once it is
    // answered. Deleting the object returned takes the question back unanswered (answered does not
    // run); it is gone by itself once answered.
    virtual QPointer<QObject> Open(const TQuestion& question, QWidget* parent,
                                   std::function<void(QMessageBox::StandardButton)> answered) = 0;
};

// The service installed last that is still installed, else the plain one.
TQuestions& Questions();
// Plain boxes, exactly as a page would build them itself.
TQuestions& PlainQuestions();
// Shows the plain box of a question and waits for its answer; opening sees the box just before it
// is shown (it is deleted before this returns).
QMessageBox::StandardButton ExecQuestion(const TQuestion& question, QWidget* parent,
                                         const std::function<void(QMessageBox&)>& opening = {});

// Installs a service for the scope of this object (nested installs may end in any order).
class TQuestionsInstall {
public:
    explicit TQuestionsInstall(TQuestions& service);
    ~TQuestionsInstall();
    TQuestionsInstall(const TQuestionsInstall&) = delete;
    TQuestionsInstall& operator=(const TQuestionsInstall&) = delete;

private:
    TQuestions& service_;
};

}  // namespace quillo
