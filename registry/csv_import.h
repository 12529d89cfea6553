#pragma once
#include <QList>
#include <QStringList>

using CsvTable = QList<QStringList>;
