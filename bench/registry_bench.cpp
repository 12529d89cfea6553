// The register with 10,000 elevators: list reload, CSV import, look-up by code.
#include <QElapsedTimer>
#include <QTableView>
#include <memory>
#include <vector>

#include "app/main_form.h"
#include "bench/bench_util.h"
#include "registry/elevator_store.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kElevators = 10000;

QByteArray csvOf(int lines)
{
    QByteArray csv = "序号,楼号,单元,电梯名称,电梯码,有效楼层\r\n";
    for (int i = 0; i < lines; ++i) {
        csv += QStringLiteral("%1,%2号楼,%3单元,梯%4,%5,-1,1,2,3,4,5,6,7,8,9,10\r\n")
                   .arg(i)
                   .arg(i / 20)
                   .arg(i % 4)
                   .arg(i)
                   .arg(benchElevatorCode(i))
                   .toUtf8();
    }
    return csv;
}

}  // namespace

void runRegistryBench()
{
    ProgramDir dir;
    if (!dir.createRegister() || !dir.writeFile("tk_config.ini", "[系统设置]\n存取扇区=0\n卡片密码=12345678\n")) {
        std::printf("registry bench: cannot prepare a program folder\n");
        return;
    }
    auto scripted = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs* dialogs = scripted.get();
    MainFormOptions options;
    options.dialogs = std::move(scripted);
    options.portLister = []() { return QStringList(); };
    MainForm form(dir.path(), std::move(options));
    ElevatorStore& store = form.store();

    // The CSV import into an empty register, each run from empty again.
    dir.writeFile(QStringLiteral("导入.csv"), csvOf(kElevators));
    std::vector<double> imports;
    for (int run = 0; run < 5; ++run) {
        store.runStatement(QStringLiteral("select 1"));
        store.finishQuery();
        store.executeDirect(QStringLiteral("DELETE FROM kavrolin"));
        QElapsedTimer t;
        t.start();
        form.importCsv();
        imports.push_back(t.nsecsElapsed() / 1e6);
    }
    report("registry: import 10,000-line CSV (incl. reload)", medianOf(imports), "< 1000 ms");
    if (viewRowCount(form.ElevatorList) != kElevators)
        std::printf("registry bench: expected %d rows, list has %d\n", kElevators, viewRowCount(form.ElevatorList));
    dialogs->clear();

    report("registry: reloadElevatorList, 10,000 elevators",
           medianMs(15, [&]() { form.reloadElevatorList(); }), "< 150 ms");

    int found = 0;
    const double lookup = medianMs(101, [&]() {
        store.runStatement(findByCodeSql(), {benchElevatorCode(77)});
        while (store.nextRow()) {
            store.columnText(1);
            store.columnText(2);
            store.columnText(3);
            store.columnText(5);
            ++found;
        }
        store.finishQuery();
    });
    report("registry: look-up by elevator code", lookup, "< 2 ms");
    if (found == 0)
        std::printf("registry bench: the look-up found nothing\n");
}
