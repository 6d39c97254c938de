/*
 * Every question box goes through a stack of installed services, and Questions() answers with the
 * one pushed last, or with a static plain service when the stack is empty. TQuestionsInstall
 * pushes its service when built and, when destroyed, erases the latest entry of that same service,
 * so nested scopes may end in any order. The plain service builds ordinary boxes: Ask waits on a
 * modal one through ExecQuestion, and Open shows one that answers later through its finished
 * signal.
 */
#include "Questions.h"

#include <algorithm>
#include <vector>

namespace quillo {

namespace {

QMessageBox* NewBox(const TQuestion& question, QWidget* parent) {
    auto* box = new QMessageBox(question.icon, question.caption, question.text, question.buttons, parent);
    box->setObjectName(question.name);
    // With NoButton the box keeps the default that QMessageBox picks itself.
    if (question.defaultButton != QMessageBox::NoButton) box->setDefaultButton(question.defaultButton);
    return box;
}

class TPlainQuestions : public TQuestions {
public:
    QMessageBox::StandardButton Ask(const TQuestion& question, QWidget* parent) override {
        return ExecQuestion(question, parent);
    }
    QPointer<QObject> Open(const TQuestion& question, QWidget* parent,
                           std::function<void(QMessageBox::StandardButton)> answered) override {
        QMessageBox* box = NewBox(question, parent);
        // The box deletes itself once closed, so the returned QPointer turns null after the
        // answer.
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The box is the lambda's context, so deleting the box before an answer drops the
        // connection and answered never runs.
        QObject::connect(box, &QMessageBox::finished, box, [answered = std::move(answered)](int button) {
            answered(static_cast<QMessageBox::StandardButton>(button));
        });
        box->open();
        return box;
    }
};

// Installed services, the current one last.
std::vector<TQuestions*>& Installed() {
    static std::vector<TQuestions*> installed;
    return installed;
}

}  // namespace

TQuestions& PlainQuestions() {
    static TPlainQuestions plain;
    return plain;
}

TQuestions& Questions() {
    const auto& installed = Installed();
    return installed.empty() ? PlainQuestions() : *installed.back();
}

QMessageBox::StandardButton ExecQuestion(const TQuestion& question, QWidget* parent,
                                         const std::function<void(QMessageBox&)>& opening) {
    // The parent may go while the box is up, and the box with it.
    QPointer<QMessageBox> box = NewBox(question, parent);
    if (opening) opening(*box);
    const int answer = box->exec();
    // Deleting a null pointer does nothing, so this also holds when the box went with its parent
    // during exec.
    delete box.data();
    return static_cast<QMessageBox::StandardButton>(answer);
}

TQuestionsInstall::TQuestionsInstall(TQuestions& service) : service_(service) {
    Installed().push_back(&service_);
}

TQuestionsInstall::~TQuestionsInstall() {
    auto& installed = Installed();
    // The latest install of this service goes: an earlier one of it stays.
    const auto it = std::find(installed.rbegin(), installed.rend(), &service_);
    // std::next(it).base() is the forward iterator to the element it found. Example: {A, B, A}
    // with A's install ending erases index 2 and leaves {A, B}.
    if (it != installed.rend()) installed.erase(std::next(it).base());
}

}  // namespace quillo
