#pragma once
// The small window of a running batch: the count, the last card, the failures
// and the button that stops it.
#include <QMap>
#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

class BatchWindow : public QWidget {
    Q_OBJECT
public:
    explicit BatchWindow(QWidget* owner);

    void showProgress(int made, const QString& lastCard, const QString& lastResult);
    // The cards whose last attempt failed, one line each.
    void showFailures(const QMap<QString, QString>& failures);
    // Shows the window centred over the given one.
    void showOver(QWidget* window);

    QLabel* CountLabel = nullptr;
    QLabel* LastCardLabel = nullptr;
    QListWidget* FailureList = nullptr;
    QPushButton* StopButton = nullptr;

signals:
    void stopRequested();
    void closed();   // by its close box or Esc

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;   // Esc closes it
};

// Centres a top-level window over another one, on the other's screen.
void centreOver(QWidget* window, const QWidget* over);
