#pragma once
// The small window of a running batch: the count, the last card, the failures
// and the button that stops it.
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
    void addFailure(const QString& card, const QString& text);

    QLabel* CountLabel = nullptr;
    QLabel* LastCardLabel = nullptr;
    QListWidget* FailureList = nullptr;
    QPushButton* StopButton = nullptr;

signals:
    void stopRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
};
