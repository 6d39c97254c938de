#pragma once

// The start picture shown while the program starts. It remembers when it was first painted, so
// that the main window can keep it up for its minimum time counted from that moment.
//
// Threads: GUI thread only.

#include <QElapsedTimer>
#include <QWidget>

namespace quillo {

class TSplashScreenForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 393;
    static constexpr int kHeight = 278;

    explicit TSplashScreenForm(QWidget* parent = nullptr);
    bool Painted() const { return firstPaint_.isValid(); }
    // Milliseconds since the first paint; 0 before it.
    qint64 SinceFirstPaint() const { return Painted() ? firstPaint_.elapsed() : 0; }
    QString VersionText() const { return versionText_; }

signals:
    void firstPainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString versionText_ = QStringLiteral("vX.X.X.XX");
    QElapsedTimer firstPaint_;
};

}  // namespace quillo
