#include "app/window_layout.h"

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
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include "app/main_form.h"

static void initAppResources() { Q_INIT_RESOURCE(morvanta_app); }

namespace {

const char kPageProperty[] = "morvantaPage";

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

void createControls(MainForm& form)
{
    initAppResources();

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

    form.UsageLink = place<QLabel>(tabs, "UsageLink", 16, 40, 267, 24, 2);
    {
        const QUrl url = QUrl::fromLocalFile(form.usageGuide());
        form.UsageLink->setTextFormat(Qt::RichText);
        form.UsageLink->setText(QStringLiteral("<a href=\"%1\">使用方法</a>")
                                    .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped()));
        form.UsageLink->setOpenExternalLinks(true);
        form.UsageLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                                Qt::LinksAccessibleByKeyboard);
    }

    form.RideInfoSlotCombo = place<QComboBox>(tabs, "RideInfoSlotCombo", 8, 72, 280, 24, 1);
    fillCombo(form.RideInfoSlotCombo, {{QStringLiteral("写入到乘梯信息 1"), 1},
                                       {QStringLiteral("写入到乘梯信息 2"), 2},
                                       {QStringLiteral("写入到乘梯信息 3"), 3}});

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

    form.FunctionCardCombo = place<QComboBox>(tabs, "FunctionCardCombo", 16, 400, 144, 24, 1);
    fillCombo(form.FunctionCardCombo, {{QStringLiteral("校时卡"), 1},
                                       {QStringLiteral("启用刷卡功能"), 2},
                                       {QStringLiteral("关闭刷卡功能"), 3},
                                       {QStringLiteral("通用乘梯卡"), 0},
                                       {QStringLiteral("园区码"), 7}});

    form.SequenceEdit = editBox(tabs, "SequenceEdit", 8, 32, 64, 34, 0, font10,
                                QStringLiteral("序号"), QStringLiteral("电梯序号"));
    form.SequenceEdit->setMaxLength(10);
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
    // The two "\n" of this tip are literally a backslash and an n.
    form.FloorsEdit->setToolTip(QStringLiteral(
        "使用英文逗号由最底层向上开始填写该电梯所有被控制的楼层。\\n如：-1,2,3,4,5,6,6A,8\\n"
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
    form.ElevatorCodeEdit->setMaxLength(8);

    form.AddElevatorButton = place<QPushButton>(tabs, "AddElevatorButton", 8, 376, 88, 56, 0);
    form.AddElevatorButton->setText(QStringLiteral("增加电梯"));

    form.BuildingEdit = editBox(tabs, "BuildingEdit", 80, 32, 94, 34, 0, font10,
                                QStringLiteral("楼号"), QStringLiteral("电梯楼号"));
    form.UnitEdit = editBox(tabs, "UnitEdit", 178, 32, 110, 34, 0, font10,
                            QStringLiteral("单元"), QStringLiteral("所在单元"));

    form.ReaderPollTimer = new QTimer(&form);
    form.ReaderPollTimer->setObjectName(QStringLiteral("ReaderPollTimer"));

    form.ElevatorList = place<QTableWidget>(f, "ElevatorList", 175, 75, 513, 467);
    {
        QTableWidget* list = form.ElevatorList;
        list->setFont(font10);
        list->setColumnCount(6);
        const int widths[6] = {40, 40, 60, 70, 90, 0};
        const QStringList titles = {QStringLiteral("序号"), QStringLiteral("楼号"),
                                    QStringLiteral("单元"), QStringLiteral("电梯名称"),
                                    QStringLiteral("电梯码"), QStringLiteral("有效楼层")};
        list->setHorizontalHeaderLabels(titles);
        QHeaderView* header = list->horizontalHeader();
        header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        header->setStretchLastSection(false);
        header->setMinimumSectionSize(0);
        for (int c = 0; c < 6; ++c)
            list->setColumnWidth(c, widths[c]);
        list->verticalHeader()->hide();
        list->setShowGrid(true);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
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

    form.RideExpiryCheck = place<QCheckBox>(f, "RideExpiryCheck", 383, 7, 72, 60);
    form.RideExpiryCheck->setText(QStringLiteral("乘梯期限"));
    form.RideExpiryCheck->setChecked(false);

    form.RideExpiryDate = place<QDateTimeEdit>(f, "RideExpiryDate", 463, 7, 134, 60);
    // The card holds the year as one byte counted from 2000.
    form.RideExpiryDate->setDateTimeRange(QDateTime(QDate(2000, 1, 1), QTime(0, 0)),
                                          QDateTime(QDate(2255, 12, 31), QTime(23, 59, 59)));
    form.RideExpiryDate->setDateTime(QDateTime::currentDateTime());
    form.RideExpiryDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    form.RideExpiryDate->setCalendarPopup(true);

    form.ClearCardButton = imageButton(f, "ClearCardButton", 157, QStringLiteral(":/images/clear_card.png"),
                                       QStringLiteral("清除卡片"));

    form.BatchCheck = place<QCheckBox>(tabs, "BatchCheck", 8, 112, 280, 24, 1);
    form.BatchCheck->setText(QStringLiteral("连续制卡"));
    form.BatchCheck->setChecked(false);
    form.BatchCheck->setToolTip(QStringLiteral("写入卡片时连续制作:每放上一张新卡,就写入同样的乘梯卡"));

    // The layout puts the status label over the foot of MainTabs: keep it on top,
    // so the reader state stays readable.
    form.ReaderStatusLabel->raise();

    showPageControls(tabs, tabs->currentIndex());
    QObject::connect(tabs, &QTabWidget::currentChanged, tabs,
                     [tabs](int index) { showPageControls(tabs, index); });
}
