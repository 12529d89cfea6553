#include "app/batch_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

BatchWindow::BatchWindow(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("BatchWindow"));
    setWindowTitle(QStringLiteral("连续制卡"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("BatchCountLabel"));
    QFont big = CountLabel->font();
    big.setPointSize(14);
    CountLabel->setFont(big);
    LastCardLabel = new QLabel(this);
    LastCardLabel->setObjectName(QStringLiteral("BatchLastCardLabel"));
    auto* failuresTitle = new QLabel(QStringLiteral("失败的卡片:"), this);
    FailureList = new QListWidget(this);
    FailureList->setObjectName(QStringLiteral("BatchFailureList"));
    FailureList->setAccessibleName(QStringLiteral("失败的卡片"));
    StopButton = new QPushButton(QStringLiteral("停止"), this);
    StopButton->setObjectName(QStringLiteral("BatchStopButton"));
    layout->addWidget(CountLabel);
    layout->addWidget(LastCardLabel);
    layout->addWidget(failuresTitle);
    layout->addWidget(FailureList);
    layout->addWidget(StopButton);
    connect(StopButton, &QPushButton::clicked, this, &BatchWindow::stopRequested);
    showProgress(0, QString(), QStringLiteral("请放置卡片"));
    resize(360, 280);
}

void BatchWindow::showProgress(int made, const QString& lastCard, const QString& lastResult)
{
    CountLabel->setText(QStringLiteral("已制作 %1 张").arg(made));
    LastCardLabel->setText(lastCard.isEmpty() ? lastResult
                                              : QStringLiteral("最后一张: %1 %2").arg(lastCard, lastResult));
}

void BatchWindow::addFailure(const QString& card, const QString& text)
{
    FailureList->addItem(card + QStringLiteral("  ") + text);
}

void BatchWindow::closeEvent(QCloseEvent* event)
{
    emit stopRequested();
    QWidget::closeEvent(event);
}
