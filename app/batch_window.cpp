/*
 * Builds a top-level window, owned by the widget passed in, that shows a count, the last card and
 * its result, a list of failures, and a Stop button whose click is passed on as stopRequested.
 * Closing it by its close box or by Esc emits closed, but the window is only hidden, so the same
 * object is shown again later. showProgress and showFailures replace what is shown each time they
 * are called. showOver places the window over another one only while it is hidden, and centreOver
 * keeps it inside that window's screen.
 */
#include "app/batch_window.h"

#include <algorithm>

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// Qt::Window makes it a separate top-level window even though it has a parent, and the parent
// still deletes it.
BatchWindow::BatchWindow(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("BatchWindow"));
    setWindowTitle(QStringLiteral("连续制卡"));
    // Closing only hides it, so a caller that keeps the pointer can show the same window again.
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
    // The labels start with a count of 0 and the prompt, so they are never blank before the first
    // update.
    showProgress(0, QString(), QStringLiteral("请放置卡片"));
    resize(360, 280);
}

void BatchWindow::showProgress(int made, const QString& lastCard, const QString& lastResult)
{
    CountLabel->setText(QStringLiteral("已制作 %1 张").arg(made));
    // With no card number, only the result is shown; for example, showProgress(0, "", prompt)
    // shows the prompt alone.
    LastCardLabel->setText(lastCard.isEmpty() ? lastResult
                                              : QStringLiteral("最后一张: %1 %2").arg(lastCard, lastResult));
}

void BatchWindow::showFailures(const QMap<QString, QString>& failures)
{
    FailureList->clear();
    // A QMap iterates in key order, so the list comes out sorted by the card-number text, one "key
    // value" line each.
    for (auto it = failures.begin(); it != failures.end(); ++it)
        FailureList->addItem(it.key() + QStringLiteral("  ") + it.value());
}

void BatchWindow::showOver(QWidget* window)
{
    // Only a hidden window is re-centred, so a window the operator has moved stays where it is.
    if (!isVisible())
        centreOver(this, window);
    show();
    raise();
    activateWindow();
}

void BatchWindow::keyPressEvent(QKeyEvent* event)
{
    // Only Esc with no modifier closes it; any other key goes to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BatchWindow::closeEvent(QCloseEvent* event)
{
    // Emitted for every close event, including close() from Esc; hide() sends no close event and
    // so emits nothing.
    emit closed();
    QWidget::closeEvent(event);
}

void centreOver(QWidget* window, const QWidget* over)
{
    // Without a window to centre over, nothing moves.
    if (!over)
        return;
    const QRect frame = window->frameGeometry();
    QRect placed(QPoint(), frame.size());
    placed.moveCenter(over->frameGeometry().center());
    // Kept on the screen of the window it is centred over.
    if (const QScreen* screen = over->screen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is left + width - 1, hence the +1: with an area from 0 to 1919 and a
        // width of 360, a left of 1700 becomes min(1700, 1560) = 1560.
        placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() - placed.width() + 1)));
        placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() - placed.height() + 1)));
    }
    window->move(placed.topLeft());
}
