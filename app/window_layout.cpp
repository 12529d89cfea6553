#include "app/window_layout.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFontDatabase>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>

#include "app/main_form.h"
#include "registry/elevator_list_model.h"

static void initAppResources() { Q_INIT_RESOURCE(morvanta_app); }

namespace {

const char kPageProperty[] = "morvantaPage";

// The list's first widths: 序号, 楼号, 单元, 电梯名称, 电梯码 (which then takes the rest).
const int kElevatorListWidths[] = {48, 72, 72, 110, 90};
const char kDigitsOnlyProperty[] = "morvantaDigitsOnly";
const char kTypingLimitProperty[] = "morvantaTypingLimit";

template <class T>
T* place(QWidget* parent, const char* name, int x, int y, int w, int h, int page = -1)
{
    T* control = new T(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(x, y, w, h);
    if (page >= 0)
        control->setProperty(kPageProperty, page);
    return control;
}

// Index of the MainTabs page a control belongs to; -1 for form-level controls.
int pageOfControl(const QObject* control)
{
    const QVariant page = control->property(kPageProperty);
    return page.isValid() ? page.toInt() : -1;
}

// Page controls lie on MainTabs itself, so their coordinates are the tab
// control's; only the current page's controls are visible, above the page stack.
void showPageControls(QTabWidget* tabs, int current)
{
    // raise() reorders the children: walk a copy.
    const QObjectList children = tabs->children();
    for (QObject* child : children) {
        auto* widget = qobject_cast<QWidget*>(child);
        const int page = widget ? pageOfControl(widget) : -1;
        if (page < 0)
            continue;
        widget->setVisible(page == current);
        if (page == current)
            widget->raise();
    }
}

// A label whose caption the program changes (the reader state): named by its
// caption, or by its tooltip while it has none, so a screen reader always has
// a name and hears the state once there is one.
class LiveCaptionAccessible : public QAccessibleWidget {
public:
    explicit LiveCaptionAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        const auto* label = static_cast<const QLabel*>(widget());
        if (!label->accessibleName().isEmpty())
            return label->accessibleName();
        return label->text().isEmpty() ? label->toolTip() : label->text();
    }
};

const char kLiveCaptionProperty[] = "morvantaLiveCaption";

QAccessibleInterface* liveCaptionFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QLabel") && object &&
        object->property(kLiveCaptionProperty).toBool())
        return new LiveCaptionAccessible(static_cast<QLabel*>(object));
    return nullptr;
}

// The caption a control shows, which the toolkit already gives as its name.
QString captionOf(const QWidget* control)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    return QString();
}

QString cueOf(const QWidget* control)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->placeholderText();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(control))
        return edit->placeholderText();
    return QString();
}

// A control without a caption is named by its cue banner, or else its tooltip;
// controls that have none of them are named where they are made.
void nameControlsForAccessibility(const QList<QWidget*>& controls)
{
    for (QWidget* control : controls) {
        if (!control->accessibleName().isEmpty() || !captionOf(control).isEmpty() ||
            control->property(kLiveCaptionProperty).toBool())
            continue;
        const QString cue = cueOf(control);
        control->setAccessibleName(cue.isEmpty() ? control->toolTip() : cue);
    }
}

// Reading order: rows from top to bottom, left to right within a row. A
// control belongs to the row of the first control whose height it shares.
QList<QWidget*> inReadingOrder(QList<QWidget*> controls)
{
    std::stable_sort(controls.begin(), controls.end(), [](const QWidget* a, const QWidget* b) {
        return a->y() < b->y();
    });
    for (auto row = controls.begin(); row != controls.end();) {
        const int rowBottom = (*row)->geometry().bottom();
        auto next = std::find_if(row, controls.end(),
                                 [rowBottom](const QWidget* w) { return w->y() > rowBottom; });
        std::stable_sort(row, next, [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
        row = next;
    }
    return controls;
}

bool takesTabFocus(const QWidget* control)
{
    return (control->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// Tab follows the screen: the form's controls in reading order, and after the
// tab control the controls of its pages, page by page in reading order (the
// hidden pages' controls are passed over while their page is not current).
void setReadingTabOrder(QWidget& form, QTabWidget* tabs)
{
    QList<QWidget*> formControls;
    for (QObject* child : form.children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control && !control->isWindow() && takesTabFocus(control))
            formControls.append(control);
    }
    QList<QWidget*> chain;
    for (QWidget* control : inReadingOrder(formControls)) {
        chain.append(control);
        if (control != tabs)
            continue;
        for (int page = 0; page < tabs->count(); ++page) {
            QList<QWidget*> pageControls;
            for (QObject* child : tabs->children()) {
                auto* pageControl = qobject_cast<QWidget*>(child);
                if (pageControl && pageOfControl(pageControl) == page && takesTabFocus(pageControl))
                    pageControls.append(pageControl);
            }
            chain.append(inReadingOrder(pageControls));
        }
    }
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

void fillCombo(QComboBox* combo, const QList<QPair<QString, int>>& items)
{
    combo->setEditable(false);
    for (const auto& item : items)
        combo->addItem(item.first, item.second);
    combo->setCurrentIndex(0);
}

QPushButton* imageButton(QWidget* parent, const char* name, int x, const QString& image,
                         const QString& tip)
{
    auto* button = place<QPushButton>(parent, name, x, 7, 60, 60);
    button->setIcon(QIcon(image));
    button->setIconSize(QSize(44, 44));
    button->setToolTip(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLineEdit* editBox(QWidget* parent, const char* name, int x, int y, int w, int h, int page,
                   const QFont& font, const QString& cue, const QString& tip)
{
    auto* edit = place<QLineEdit>(parent, name, x, y, w, h, page);
    edit->setFont(font);
    edit->setPlaceholderText(cue);
    edit->setToolTip(tip);
    return edit;
}

} // namespace

QFont controlFont(const QFont& base, int pointSize)
{
    QFont font = base;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Source Han Sans SC")});
    font.setPointSize(pointSize);
    return font;
}

bool isDigitsOnlyChar(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
}

void setDigitsOnly(QLineEdit* edit)
{
    edit->setProperty(kDigitsOnlyProperty, true);
}

bool isDigitsOnly(const QObject* edit)
{
    return edit->property(kDigitsOnlyProperty).toBool();
}

void setTypingLimit(QLineEdit* edit, int limit)
{
    edit->setProperty(kTypingLimitProperty, limit);
}

int typingLimit(const QObject* edit)
{
    return edit->property(kTypingLimitProperty).toInt();
}

QString typedText(const QPlainTextEdit* edit)
{
    // toPlainText() would also turn no-break spaces into plain ones.
    QString text = edit->document()->toRawText();
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    }
    return text;
}

namespace {

// Every control of the window: the form's own child widgets and the page
// controls of the tab control.
QList<QWidget*> windowControls(QWidget& form, QTabWidget* tabs)
{
    QList<QWidget*> controls;
    for (QObject* child : form.children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control && !control->isWindow())
            controls.append(control);
    }
    if (tabs) {
        for (QObject* child : tabs->children()) {
            auto* control = qobject_cast<QWidget*>(child);
            if (control && pageOfControl(control) >= 0)
                controls.append(control);
        }
    }
    return controls;
}

} // namespace

void createControls(MainForm& form)
{
    initAppResources();
    static const bool factoryInstalled = (QAccessible::installFactory(liveCaptionFactory), true);
    Q_UNUSED(factoryInstalled);

    QFont formFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    formFont.setPointSize(9);
    form.setFont(formFont);
    const QFont font10 = controlFont(formFont, 10);
    const QFont font11 = controlFont(formFont, 11);

    QWidget* f = &form;

    // ReaderStatusLabel: text and background come from the reader link.
    form.ReaderStatusLabel = place<QLabel>(f, "ReaderStatusLabel", 697, 519, 296, 24);
    form.ReaderStatusLabel->setToolTip(QStringLiteral("点击重新连接发卡设备"));
    form.ReaderStatusLabel->setCursor(Qt::PointingHandCursor);
    form.ReaderStatusLabel->setAlignment(Qt::AlignCenter);
    form.ReaderStatusLabel->setAutoFillBackground(true);
    form.ReaderStatusLabel->setProperty(kLiveCaptionProperty, true);
    {
        QPalette pal = form.ReaderStatusLabel->palette();
        pal.setColor(QPalette::WindowText, QColor(96, 96, 96));
        form.ReaderStatusLabel->setPalette(pal);
    }

    form.MainTabs = place<QTabWidget>(f, "MainTabs", 697, 75, 296, 440);
    QTabWidget* tabs = form.MainTabs;
    for (const QString& title :
         {QStringLiteral("电梯信息"), QStringLiteral("系统功能"), QStringLiteral("帮助关于")}) {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("MainTabsPage%1").arg(tabs->count()));
        tabs->addTab(page, title);
    }
    tabs->setCurrentIndex(0);
    tabs->setAccessibleName(QStringLiteral("功能页"));

    form.UsageLink = place<QLabel>(tabs, "UsageLink", 16, 40, 267, 24, 2);
    {
        const QUrl url = QUrl::fromLocalFile(form.usageGuide());
        form.UsageLink->setTextFormat(Qt::RichText);
        form.UsageLink->setText(QStringLiteral("<a href=\"%1\">使用方法</a>")
                                    .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped()));
        // The window opens the guide itself, so it can say where the guide is
        // when nothing on the machine can show it.
        form.UsageLink->setOpenExternalLinks(false);
        form.UsageLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                                Qt::LinksAccessibleByKeyboard);
    }

    form.VersionLabel = place<QLabel>(tabs, "VersionLabel", 16, 72, 267, 24, 2);
    form.VersionLabel->setText(QStringLiteral("Morvanta ") + QStringLiteral(MORVANTA_VERSION));

    form.RideInfoSlotCombo = place<QComboBox>(tabs, "RideInfoSlotCombo", 8, 72, 280, 24, 1);
    fillCombo(form.RideInfoSlotCombo, {{QStringLiteral("写入到乘梯信息 1"), 1},
                                       {QStringLiteral("写入到乘梯信息 2"), 2},
                                       {QStringLiteral("写入到乘梯信息 3"), 3}});
    form.RideInfoSlotCombo->setAccessibleName(QStringLiteral("乘梯信息"));

    form.MakeFunctionCardButton =
        place<QPushButton>(tabs, "MakeFunctionCardButton", 168, 384, 112, 45, 1);
    form.MakeFunctionCardButton->setText(QStringLiteral("制作功能卡片"));
    form.MakeFunctionCardButton->setToolTip(QStringLiteral("制作特殊系统卡片"));

    form.SectorLabel = place<QLabel>(tabs, "SectorLabel", 8, 32, 72, 24, 1);
    form.SectorLabel->setText(QStringLiteral("扇区设置:"));
    form.SectorLabel->setToolTip(QStringLiteral("要写入到卡片的扇区<系统设置无效>"));
    form.SectorLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    form.SectorCombo = place<QComboBox>(tabs, "SectorCombo", 96, 32, 192, 24, 1);
    {
        QList<QPair<QString, int>> sectors;
        for (int s = 0; s < 16; ++s)
            sectors.append({QString::number(s), s});
        fillCombo(form.SectorCombo, sectors);
    }
    form.SectorCombo->setAccessibleName(QStringLiteral("扇区设置"));

    form.FunctionCardCombo = place<QComboBox>(tabs, "FunctionCardCombo", 16, 400, 144, 24, 1);
    fillCombo(form.FunctionCardCombo, {{QStringLiteral("校时卡"), 1},
                                       {QStringLiteral("启用刷卡功能"), 2},
                                       {QStringLiteral("关闭刷卡功能"), 3},
                                       {QStringLiteral("通用乘梯卡"), 0},
                                       {QStringLiteral("园区码"), 7}});
    form.FunctionCardCombo->setAccessibleName(QStringLiteral("功能卡片"));

    form.SequenceEdit = editBox(tabs, "SequenceEdit", 8, 32, 64, 34, 0, font10,
                                QStringLiteral("序号"), QStringLiteral("电梯序号"));
    setDigitsOnly(form.SequenceEdit);
    setTypingLimit(form.SequenceEdit, 10);
    form.SequenceEdit->setAlignment(Qt::AlignCenter);
    form.SequenceEdit->setAutoFillBackground(true);
    {
        QPalette pal = form.SequenceEdit->palette();
        pal.setColor(QPalette::Base, QColor(128, 128, 0));
        pal.setColor(QPalette::Text, QColor(255, 255, 255));
        pal.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 160));
        form.SequenceEdit->setPalette(pal);
    }

    form.FloorsEdit = place<QPlainTextEdit>(tabs, "FloorsEdit", 8, 160, 280, 208, 0);
    form.FloorsEdit->setFont(font10);
    form.FloorsEdit->setPlaceholderText(QStringLiteral("有效楼层"));
    form.FloorsEdit->setToolTip(QStringLiteral(
        "使用英文逗号由最底层向上开始填写该电梯所有被控制的楼层。\n如：-1,2,3,4,5,6,6A,8\n"
        "用于将楼层信息和梯控板的控制端口对应展示。"));
    form.FloorsEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    form.FloorsEdit->setTabChangesFocus(true);

    form.ElevatorNameEdit = editBox(tabs, "ElevatorNameEdit", 8, 80, 280, 34, 0, font10,
                                    QStringLiteral("电梯名称"), QStringLiteral("电梯名称"));

    form.ModifyElevatorButton = place<QPushButton>(tabs, "ModifyElevatorButton", 104, 376, 88, 56, 0);
    form.ModifyElevatorButton->setText(QStringLiteral("修改电梯"));
    form.DeleteElevatorButton = place<QPushButton>(tabs, "DeleteElevatorButton", 200, 376, 88, 56, 0);
    form.DeleteElevatorButton->setText(QStringLiteral("删除电梯"));

    form.ElevatorCodeEdit = editBox(tabs, "ElevatorCodeEdit", 8, 120, 280, 34, 0, font10,
                                    QStringLiteral("电梯码"),
                                    QStringLiteral("电梯码与梯控主板一致（下拨为1）"));
    setDigitsOnly(form.ElevatorCodeEdit);
    setTypingLimit(form.ElevatorCodeEdit, 8);

    form.AddElevatorButton = place<QPushButton>(tabs, "AddElevatorButton", 8, 376, 88, 56, 0);
    form.AddElevatorButton->setText(QStringLiteral("增加电梯"));

    form.BuildingEdit = editBox(tabs, "BuildingEdit", 80, 32, 94, 34, 0, font10,
                                QStringLiteral("楼号"), QStringLiteral("电梯楼号"));
    form.UnitEdit = editBox(tabs, "UnitEdit", 178, 32, 110, 34, 0, font10,
                            QStringLiteral("单元"), QStringLiteral("所在单元"));

    form.ReaderPollTimer = new QTimer(&form);
    form.ReaderPollTimer->setObjectName(QStringLiteral("ReaderPollTimer"));

    form.ElevatorList = place<QTableView>(f, "ElevatorList", 175, 75, 513, 467);
    {
        QTableView* list = form.ElevatorList;
        list->setFont(font10);
        list->setAccessibleName(QStringLiteral("电梯列表"));
        // The register feeds the list: the titles come from the model.
        form.elevatorModel = new ElevatorListModel(list);
        list->setModel(form.elevatorModel);
        // The operator may widen any column; the last one shown takes what is
        // left, so a wide window shows whole names. The floors are read from
        // the model by the editor and never shown in the list.
        QHeaderView* header = list->horizontalHeader();
        header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        header->setSectionResizeMode(QHeaderView::Interactive);
        header->setSectionsMovable(false);
        header->setStretchLastSection(true);
        list->setColumnHidden(ElevatorListModel::FloorsColumn, true);
        for (int c = 0; c < ElevatorListModel::kColumns; ++c) {
            if (c != ElevatorListModel::FloorsColumn)
                list->setColumnWidth(c, kElevatorListWidths[c]);
        }
        list->verticalHeader()->hide();
        list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        list->setShowGrid(true);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Tab leaves the list; the arrow keys walk its rows.
        list->setTabKeyNavigation(false);
        list->setWordWrap(false);
        // The selected elevator stays marked while the editor has the focus.
        QPalette pal = list->palette();
        pal.setColor(QPalette::Inactive, QPalette::Highlight,
                     pal.color(QPalette::Active, QPalette::Highlight));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     pal.color(QPalette::Active, QPalette::HighlightedText));
        list->setPalette(pal);
    }

    form.WriteCardButton = imageButton(f, "WriteCardButton", 13, QStringLiteral(":/images/write_card.png"),
                                       QStringLiteral("写入卡片"));
    form.ReadCardButton = imageButton(f, "ReadCardButton", 85, QStringLiteral(":/images/read_card.png"),
                                      QStringLiteral("读取卡片"));

    form.FloorPortList = place<QListWidget>(f, "FloorPortList", 9, 75, 159, 467);
    {
        QListWidget* ports = form.FloorPortList;
        ports->setFont(font10);
        ports->setAccessibleName(QStringLiteral("楼层端口"));
        ports->setSelectionMode(QAbstractItemView::ExtendedSelection);
        ports->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ports->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        for (int port = 1; port <= 32; ++port) {
            auto* item = new QListWidgetItem(port == 1 ? QStringLiteral("-1->X1")
                                                       : QStringLiteral("X%1").arg(port));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
            item->setData(Qt::UserRole, port);
            ports->addItem(item);
        }
    }

    form.RideCountCheck = place<QCheckBox>(f, "RideCountCheck", 233, 7, 72, 60);
    form.RideCountCheck->setText(QStringLiteral("乘梯次数"));
    form.RideCountCheck->setChecked(true);

    form.RideCountEdit = place<QLineEdit>(f, "RideCountEdit", 307, 7, 69, 60);
    form.RideCountEdit->setFont(font11);
    form.RideCountEdit->setText(QStringLiteral("3000"));
    setDigitsOnly(form.RideCountEdit);
    form.RideCountEdit->setAccessibleName(QStringLiteral("乘梯次数"));

    form.RideExpiryCheck = place<QCheckBox>(f, "RideExpiryCheck", 383, 7, 72, 60);
    form.RideExpiryCheck->setText(QStringLiteral("乘梯期限"));
    form.RideExpiryCheck->setChecked(false);

    form.RideExpiryDate = place<QDateTimeEdit>(f, "RideExpiryDate", 463, 7, 134, 60);
    // The card holds the year as one byte counted from 2000.
    form.RideExpiryDate->setDateTimeRange(QDateTime(QDate(2000, 1, 1), QTime(0, 0)),
                                          QDateTime(QDate(2255, 12, 31), QTime(23, 59, 59)));
    // A card limited by date is usually good until the end of a day.
    form.RideExpiryDate->setDateTime(QDateTime(QDate::currentDate(), QTime(23, 59)));
    form.RideExpiryDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    form.RideExpiryDate->setCalendarPopup(true);
    form.RideExpiryDate->setAccessibleName(QStringLiteral("乘梯期限"));

    form.ClearCardButton = imageButton(f, "ClearCardButton", 157, QStringLiteral(":/images/clear_card.png"),
                                       QStringLiteral("清除卡片"));

    form.BatchCheck = place<QCheckBox>(tabs, "BatchCheck", 8, 112, 280, 24, 1);
    form.BatchCheck->setText(QStringLiteral("连续制卡"));
    form.BatchCheck->setChecked(false);
    form.BatchCheck->setToolTip(QStringLiteral("写入卡片时连续制作:每放上一张新卡,就写入同样的乘梯卡"));

    form.JournalButton = place<QPushButton>(tabs, "JournalButton", 8, 200, 280, 34, 1);
    form.JournalButton->setText(QStringLiteral("发卡记录"));
    form.HolderButton = place<QPushButton>(tabs, "HolderButton", 8, 242, 280, 34, 1);
    form.HolderButton->setText(QStringLiteral("持卡人"));
    // Under the 持卡人 button, with the slot and the batch the other choices of a ride card.
    form.IssueHolderEdit = editBox(tabs, "IssueHolderEdit", 8, 290, 280, 34, 1, font10,
                                   QStringLiteral("发卡给持卡人(姓名、房间或电话)"),
                                   QStringLiteral("选择持卡人后,写入的乘梯卡登记在其名下;不选则不登记"));
    form.IssueHolderEdit->setClearButtonEnabled(true);
    form.holderPicker();

    // The register tools: the filter above the list's right end, export and
    // import on the system page.
    form.ElevatorFilterEdit = editBox(f, "ElevatorFilterEdit", 605, 20, 262, 34, -1, font10,
                                      QStringLiteral("筛选电梯"),
                                      QStringLiteral("输入楼号、单元、电梯名称或电梯码筛选电梯列表"));
    form.ExportRegisterButton = place<QPushButton>(tabs, "ExportRegisterButton", 8, 152, 136, 34, 1);
    form.ExportRegisterButton->setText(QStringLiteral("导出电梯"));
    form.ImportRegisterButton = place<QPushButton>(tabs, "ImportRegisterButton", 152, 152, 136, 34, 1);
    form.ImportRegisterButton->setText(QStringLiteral("导入电梯"));

    // The layout puts the status label over the foot of MainTabs: keep it on top,
    // so the reader state stays readable.
    form.ReaderStatusLabel->raise();

    nameControlsForAccessibility(windowControls(form, tabs));
    setReadingTabOrder(form, tabs);

    showPageControls(tabs, tabs->currentIndex());
    QObject::connect(tabs, &QTabWidget::currentChanged, tabs,
                     [tabs](int index) { showPageControls(tabs, index); });
}
