#include "app/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <iterator>

#include "app/app_settings.h"
#include "app/data_folder.h"
#include "app/dialogs.h"
#include "app/server_link.h"
#include "app/window_layout.h"
#include "journal/journal.h"
#include "reader/reader_station.h"

namespace {

constexpr int kInitialClientWidth = 999;
constexpr int kInitialClientHeight = 553;
// The first-start client size, and the smallest: there the status label lies
// under the tab control as at creation, and no control covers another.
constexpr int kMinimumClientWidth = 887;
constexpr int kMinimumClientHeight = 588;

// Binds every control event of the window to its handler.
void wireEvents(MainForm& form)
{
    MainForm* f = &form;
    for (QPushButton* button :
         {form.ClearCardButton, form.MakeFunctionCardButton, form.WriteCardButton,
          form.ReadCardButton, form.DeleteElevatorButton, form.ModifyElevatorButton,
          form.AddElevatorButton}) {
        QObject::connect(button, &QPushButton::clicked, f,
                         [f, button]() { f->onButtonClicked(button); });
    }
    // activated: the user's choice only, and again when the selected item is chosen.
    QObject::connect(form.SectorCombo, qOverload<int>(&QComboBox::activated), f,
                     [f](int index) { f->onSectorChosen(index); });
    QObject::connect(form.JournalButton, &QPushButton::clicked, f, [f]() { f->onOpenJournal(); });
    QObject::connect(form.HolderButton, &QPushButton::clicked, f, [f]() { f->onOpenHolders(); });
    QObject::connect(form.ReaderPollTimer, &QTimer::timeout, f, [f]() { f->onReaderPollTick(); });
    QObject::connect(form.ElevatorList->selectionModel(), &QItemSelectionModel::currentRowChanged, f,
                     [f](const QModelIndex& current, const QModelIndex& previous) {
                         if (current.isValid() && current.row() != previous.row())
                             f->onElevatorFocusChanged();
                     });
    // The register tools.
    QObject::connect(form.ElevatorFilterEdit, &QLineEdit::textChanged, f,
                     [f](const QString& text) { f->onElevatorFilterChanged(text); });
    QObject::connect(form.ExportRegisterButton, &QPushButton::clicked, f,
                     [f]() { f->onExportRegister(); });
    QObject::connect(form.ImportRegisterButton, &QPushButton::clicked, f,
                     [f]() { f->onImportRegister(); });
    form.ElevatorList->installEventFilter(f);
    form.ReaderStatusLabel->installEventFilter(f);
    form.SectorLabel->installEventFilter(f);
    for (QLineEdit* edit : form.findChildren<QLineEdit*>()) {
        if (isDigitsOnly(edit) || typingLimit(edit) > 0)
            edit->installEventFilter(f);
    }
    QObject::connect(form.UsageLink, &QLabel::linkActivated, f,
                     [f](const QString& link) { f->onUsageLinkActivated(link); });
}

// The frame's vertical border width (left or right edge) and horizontal border
// height (bottom edge); both 0 until the window system reports a frame.
struct FrameBorders {
    int width;
    int height;
};
FrameBorders frameBorders(const QWidget& window)
{
    const QRect outer = window.frameGeometry();
    return {(outer.width() - window.width()) / 2, outer.bottom() - window.geometry().bottom()};
}

// The characters a key press types into a line edit. Control characters
// (backspace, delete, the clipboard shortcuts) type nothing, and neither do
// Ctrl and Ctrl+Shift, which the edit keeps for its shortcuts; every other
// modifier, AltGr (Ctrl+Alt) among them, types its text.
QString typedByKey(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->matches(QKeySequence::Paste) || modifiers == Qt::ControlModifier ||
        modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return QString();
    QString typed;
    for (QChar c : event->text()) {
        if (c.unicode() >= 32 && c.unicode() != 0x7F)
            typed += c;
    }
    return typed;
}

bool refusedByDigitsFilter(const QString& typed)
{
    return std::any_of(typed.begin(), typed.end(), [](QChar c) { return !isDigitsOnlyChar(c); });
}

// Room left by the typing limit when typed text replaces the selection.
int typingRoom(const QLineEdit* edit)
{
    const int limit = typingLimit(edit);
    if (limit <= 0)
        return INT_MAX;
    return std::max(0, limit - int(edit->text().size() - edit->selectedText().size()));
}

// ASCII decimal digits only, at least one.
bool isAllDigits(const QString& text)
{
    return !text.isEmpty()
           && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

} // namespace

void paintReaderStatus(QLabel* label, const QString& text, bool connected);   // app/reader_status.cpp

MainForm::MainForm(const QString& programDir, MainFormOptions options)
    : programDir_(programDir),
      usageGuide_(options.usageGuide.isEmpty() ? usageGuidePath(QCoreApplication::applicationDirPath())
                                               : options.usageGuide)
{
    dialogs_ = options.dialogs ? std::move(options.dialogs) : std::make_unique<QtDialogs>(this);
    settings_ = std::make_unique<AppSettings>(programDir_);
    registerThread_ = std::make_unique<StorageThread>(QStringLiteral("register"));
    // The register and the station's name come from the settings, before any record is made.
    databaseConninfo_ = configuredDatabase(*settings_);
    setJournalStation(configuredStation(*settings_));
    register_ = registerThread_->adopt(openRegisterStore(programDir_, databaseConninfo_));
    journal_ = std::make_shared<Journal>(programDir_);
    reader_ = new ReaderStation(options.portLister, this);

    setWindowTitle(QStringLiteral("Morvanta"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(kInitialClientWidth, kInitialClientHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }

    createControls(*this);
    setWindowIcon(QIcon(QStringLiteral(":/images/app.png")));   // registered by createControls
    wireEvents(*this);
    connect(reader_, &ReaderStation::statusChanged, this,
            [this](const QString& text, bool connected) { paintReaderStatus(ReaderStatusLabel, text, connected); });
    connect(reader_, &ReaderStation::busyChanged, this, [this](bool busy) { setCardButtonsBusy(busy); });
    connect(BatchCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            stopBatch(BatchEnd::Unticked);
    });
    wireCardKeys();
    startServerLink();
    onFormCreated();
}

MainForm::~MainForm()
{
    onFormDestroyed();
    // Its threads end before the register they ask about goes.
    delete serverLink_;
    serverLink_ = nullptr;
    // The reader's thread may still be finishing an operation and its journal
    // record: it ends before the journal and the card buffers go.
    if (reader_) {
        reader_->abortWaits();
        delete reader_;
        reader_ = nullptr;
    }
    // No control event may reach a handler while the members go away.
    if (ReaderPollTimer)
        ReaderPollTimer->stop();
    for (QObject* control : std::initializer_list<QObject*>{MainTabs, ElevatorList, SectorCombo,
                                                            ElevatorFilterEdit})
        if (control)
            control->blockSignals(true);
    if (ElevatorList && ElevatorList->selectionModel())
        ElevatorList->selectionModel()->blockSignals(true);
}

void MainForm::onFormCreated()
{
    // The rows come from the register's thread; the start goes on meanwhile.
    reloadElevatorList();
    tryNextPort();
    loadSettings();
    FunctionCardCombo->setCurrentIndex(0);
    ReaderPollTimer->stop();
    ReaderPollTimer->setInterval(kReaderPollIntervalMs);
    ReaderPollTimer->start();
    offerCsvImport();
    restoreWindowSize();
    noticeUnfinishedCards();
}

void MainForm::loadSettings()
{
    const SettingsFileCheck file = settings().check();
    const std::optional<QString> sector = settings().value(kKeyAccessSector);
    const QString generatedCode = generateCampusCode();
    const std::optional<QString> campus = settings().value(kKeyCampusCode);
    accessSector = sector.value_or(QStringLiteral("-1"));
    CampusCode = campus.value_or(generatedCode);

    const bool sectorMissing = accessSector == QLatin1String("-1");
    const QString path = QDir::toNativeSeparators(settings().filePath());
    auto linesText = [&file]() {
        QStringList numbers;
        for (int n : file.damagedLines.mid(0, 5))
            numbers << QString::number(n);
        return QStringLiteral("第") + numbers.join(QLatin1Char(',')) +
               (file.damagedLines.size() > 5 ? QStringLiteral("行等") : QStringLiteral("行"));
    };

    if (!file.exists || (file.clean() && sectorMissing)) {
        // First start: the sector and the campus code are kept from now on.
        accessSector = QStringLiteral("0");
        const FileStatus saved = settings().write({{kKeyAccessSector, accessSector}, {kKeyCampusCode, CampusCode}});
        if (!saved.ok()) {
            // Cards made in this run carry a code the next start would not know.
            dialogs().messageBox(QStringLiteral("无法写入设置文件:\r\n%1\r\n原因:%2\r\n"
                                                "本次运行的园区码%3未能保存,下次启动时将不同."
                                                "请记下此园区码,修复后在该文件中填写\"%4=%3\".")
                                     .arg(path, saved.reason, CampusCode, kKeyCampusCode),
                                 QStringLiteral("信息:"), Dialogs::Icon::Warning);
        }
    } else if (sectorMissing || !campus) {
        // The file has been in use but its sector or campus code cannot be read:
        // a made-up code would make cards that open nothing, so cards carrying
        // the campus code are refused and the file is left for a person to repair.
        QStringList keys;
        if (sectorMissing)
            keys << QLatin1Char('"') + kKeyAccessSector + QLatin1Char('"');
        if (!campus)
            keys << QLatin1Char('"') + kKeyCampusCode + QLatin1Char('"');
        const QString what = QStringLiteral("无法从设置文件读取") + keys.join(QStringLiteral("和"));
        if (sectorMissing)
            accessSector = QStringLiteral("0");
        settings().setReadOnly(true);
        campusCodeProblem = what + QStringLiteral(",不能制作此卡片:\r\n") + path +
                            QStringLiteral("\r\n请修复该文件后重新启动程序.");
        QString text = what + QStringLiteral(":\r\n") + path +
                       QStringLiteral("\r\n本次运行不会改写该文件,也不能写入卡片或制作功能卡片,"
                                      "以免制作出无法乘梯的卡片.\r\n请修复该文件后重新启动程序.");
        if (!file.damagedLines.isEmpty())
            text += QStringLiteral("\r\n(") + linesText() + QStringLiteral("无法识别.)");
        dialogs().messageBox(text, QStringLiteral("信息:"), Dialogs::Icon::Warning);
    } else if (!file.clean()) {
        dialogs().messageBox(QStringLiteral("设置文件") + linesText() +
                                 QStringLiteral("无法识别,已原样保留:\r\n") + path +
                                 QStringLiteral("\r\n扇区和园区码已正常读取,程序照常运行."),
                             QStringLiteral("信息:"), Dialogs::Icon::Warning);
    }
    // A code typed by hand may hold other characters. Cards take its leading
    // digits as they always have, so cards already issued stay valid; the
    // operator is told, once a start, so that the code can be set properly.
    if (campus && !isAllDigits(*campus)) {
        dialogs().messageBox(QStringLiteral("设置文件中的园区码\"%1=%2\"不全是数字:\r\n%3\r\n"
                                            "卡片仍按此值制作,已发出的卡片照常有效.如需更正,请制作园区码卡片.")
                                 .arg(kKeyCampusCode, *campus, path),
                             QStringLiteral("信息:"), Dialogs::Icon::Warning);
    }
    // What an interrupted write left beside a damaged file is kept: it may be
    // the only other copy of the campus code.
    if (!campusCodeProblem)
        settings().removeStaleTemporaryFiles();

    for (int i = 0; i < SectorCombo->count(); ++i) {
        if (SectorCombo->itemText(i) == accessSector) {
            SectorCombo->setCurrentIndex(i);
            break;
        }
    }
}

void MainForm::restoreWindowSize()
{
    // A stored size below the minimum opens at the minimum (resize keeps to it).
    setMinimumSize(kMinimumClientWidth, kMinimumClientHeight);
    const std::optional<QString> heightText = settings().value(kKeyWindowHeight);
    const std::optional<QString> widthText = settings().value(kKeyWindowWidth);

    // Stored figures are outer sizes; a missing one gives the first-start client size.
    pendingRestore_.active = true;
    pendingRestore_.width = widthText ? profileTextToInt(*widthText) : -1;
    pendingRestore_.height = heightText ? profileTextToInt(*heightText) : -1;

    const QRect outer = frameGeometry();
    const int extraWidth = outer.width() - width();
    const int extraHeight = outer.height() - height();
    int w = kMinimumClientWidth;
    int h = kMinimumClientHeight;
    if (widthText)
        w = pendingRestore_.width == -1 ? width() : pendingRestore_.width - extraWidth;
    if (heightText)
        h = pendingRestore_.height == -1 ? height() : pendingRestore_.height - extraHeight;
    resize(w, h);
    update();
    // A hidden window gets its resize event only when shown: lay out now.
    onFormSized();
    applyRestoredOuterSize();
}

// Once the window system reports the frame, the client area is set so that the
// outer size is the one stored: the size then round-trips with any frame.
void MainForm::applyRestoredOuterSize()
{
    if (!pendingRestore_.active || !isVisible() || !windowHandle())
        return;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull())
        return;
    pendingRestore_.active = false;
    int w = width();
    int h = height();
    if (pendingRestore_.width != -1)
        w = pendingRestore_.width - (frame.left() + frame.right());
    if (pendingRestore_.height != -1)
        h = pendingRestore_.height - (frame.top() + frame.bottom());
    w = std::max(w, minimumWidth());
    h = std::max(h, minimumHeight());
    if (w != width() || h != height())
        resize(w, h);
}

void MainForm::onFormSized()
{
    if (!ElevatorList || !FloorPortList || !MainTabs || !ReaderStatusLabel)
        return;
    const QRect outer = frameGeometry();
    windowLeft = outer.left();
    windowTop = outer.top();
    windowWidth = outer.width();
    windowHeight = outer.height();

    const FrameBorders border = frameBorders(*this);

    int h = windowHeight - border.height - 120;
    int listWidth = windowWidth - border.width - 490;
    int tabsLeft = border.width + listWidth + FloorPortList->width() + 15;
    // Frames the figures do not foresee: none at all would put the tab control
    // on the list's last column, a tall caption bar would push the lists' foot
    // out of the window, wide borders the tab control's right edge.
    tabsLeft = std::max(tabsLeft, ElevatorList->x() + listWidth);
    if (tabsLeft + MainTabs->width() > width()) {
        tabsLeft = width() - MainTabs->width();
        listWidth = std::min(listWidth, tabsLeft - ElevatorList->x() - 1);
    }
    h = std::min(h, height() - std::max(ElevatorList->y(), MainTabs->y()));

    FloorPortList->resize(FloorPortList->width(), h);
    ElevatorList->resize(ElevatorList->width(), h);
    ElevatorList->resize(listWidth, ElevatorList->height());
    MainTabs->move(tabsLeft, MainTabs->y());
    ReaderStatusLabel->move(tabsLeft, ReaderStatusLabel->y());
    ReaderStatusLabel->move(ReaderStatusLabel->x(), MainTabs->y() + h - ReaderStatusLabel->height());
    placeDatabaseStatus();
}

void MainForm::onUsageLinkActivated(const QString& link)
{
    const QUrl url(link);
    const QString path = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : link;
    if ((!url.isLocalFile() || QFileInfo::exists(url.toLocalFile())) && QDesktopServices::openUrl(url))
        return;
    dialogs().messageBox(QStringLiteral("无法打开使用方法，请直接打开此文件：\n%1").arg(path),
                         QStringLiteral("使用方法"), Dialogs::Icon::Warning);
}

void MainForm::onFormDestroyed()
{
    if (destroyedHandled_)
        return;
    destroyedHandled_ = true;
    pendingRestore_.active = false;
    // No box while the window goes away; a failed write leaves the file as it was.
    const FileStatus saved = settings().write({{kKeyWindowWidth, QString::asprintf("%d", windowWidth)},
                                               {kKeyWindowHeight, QString::asprintf("%d", windowHeight)}});
    if (!saved.ok() && !settings().isReadOnly())
        qWarning("window size not saved: %s", qPrintable(saved.error));
}

void MainForm::onButtonClicked(QObject* sender)
{
    const bool cardButton = sender == ClearCardButton || sender == MakeFunctionCardButton ||
                            sender == WriteCardButton || sender == ReadCardButton;
    if (cardButton) {
        // One card operation at a time: a click while one runs is ignored.
        if (reader().isBusy())
            return;
        CardKind kind = CardKind::ReadCard;
        if (sender == ClearCardButton) {
            kind = CardKind::ClearCard;
        } else if (sender == WriteCardButton) {
            if (refuseCardWithoutCampusCode())
                return;
            kind = CardKind::RideCard;
        } else if (sender == MakeFunctionCardButton) {
            if (refuseCardWithoutCampusCode())
                return;
            static const CardKind kFunctionKinds[] = {CardKind::TimeSync, CardKind::EnableSwipe,
                                                      CardKind::DisableSwipe, CardKind::GeneralRideCard,
                                                      CardKind::SetCampusCode};
            const int selection = FunctionCardCombo->currentIndex();
            if (selection < 0 || selection >= int(std::size(kFunctionKinds)))
                return;
            kind = kFunctionKinds[selection];
        }
        const std::optional<CardRequest> request = takeCardRequest(kind);
        if (!request)
            return;
        const bool ride = kind == CardKind::RideCard || kind == CardKind::GeneralRideCard;
        if (ride && BatchCheck && BatchCheck->isChecked())
            startBatch(*request);
        else
            startCardOperation(*request);
        return;
    }
    if (sender == DeleteElevatorButton)
        onDeleteElevator();
    else if (sender == ModifyElevatorButton)
        onModifyElevator();
    else if (sender == AddElevatorButton)
        onAddElevator();
}

bool MainForm::refuseCardWithoutCampusCode()
{
    if (!campusCodeProblem)
        return false;
    dialogs().messageBox(*campusCodeProblem, QStringLiteral("信息:"), Dialogs::Icon::Warning);
    return true;
}

void MainForm::onSectorChosen(int index)
{
    if (index < 0 || index >= SectorCombo->count())
        return;
    accessSector = SectorCombo->itemText(index);
    const FileStatus saved = settings().write(kKeyAccessSector, accessSector);
    // A read-only file was announced at start; any other failure is news.
    if (!saved.ok() && !settings().isReadOnly())
        dialogs().messageBox(QStringLiteral("扇区%1未能保存到设置文件:\r\n%2\r\n原因:%3\r\n本次运行仍使用扇区%1.")
                                 .arg(accessSector, QDir::toNativeSeparators(settings().filePath()), saved.reason),
                             QStringLiteral("信息:"), Dialogs::Icon::Warning);
}

bool MainForm::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == ElevatorList) {
            onElevatorListKey(key->key());
        } else if (edit) {
            const QString typed = typedByKey(key);
            if (isDigitsOnly(edit) && refusedByDigitsFilter(typed)) {
                QApplication::beep();
                return true;
            }
            if (!typed.isEmpty() && typed.size() > typingRoom(edit))
                return true;
        }
    } else if (event->type() == QEvent::InputMethod && edit) {
        // Text an input method commits is typed too: the same filter and limit.
        auto* input = static_cast<QInputMethodEvent*>(event);
        QString commit = input->commitString();
        if (isDigitsOnly(edit) && refusedByDigitsFilter(commit)) {
            commit.removeIf([](QChar c) { return !isDigitsOnlyChar(c); });
            QApplication::beep();
        }
        commit.truncate(typingRoom(edit));
        if (commit != input->commitString())
            input->setCommitString(commit, input->replacementStart(), input->replacementLength());
    } else if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if ((watched == ReaderStatusLabel || watched == SectorLabel) &&
            mouse->button() == Qt::LeftButton)
            onStatusLabelPressed(watched);
    }
    return QWidget::eventFilter(watched, event);
}

void MainForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    onFormSized();
    applyRestoredOuterSize();
}

void MainForm::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    applyRestoredOuterSize();
}

void MainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyRestoredOuterSize();
}

void MainForm::closeEvent(QCloseEvent* event)
{
    if (!confirmCloseWithRecordsWaiting()) {
        event->ignore();
        return;
    }
    // A card operation waiting for the reader gives up at once.
    reader().abortWaits();
    if (isRegisterBusy()) {
        // What was handed to the register is stored before the window goes:
        // it closes once the register has answered.
        event->ignore();
        if (!closeWhenRegisterIdle_) {
            closeWhenRegisterIdle_ = true;
            setEnabled(false);
            connect(registerThread_.get(), &StorageThread::idle, this, [this]() { close(); },
                    Qt::SingleShotConnection);
        }
        return;
    }
    QWidget::closeEvent(event);
    if (event->isAccepted())
        onFormDestroyed();
}
