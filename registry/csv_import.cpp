#include "registry/csv_import.h"
#include "app/main_form.h"

void MainForm::offerCsvImport() {}
CsvTable MainForm::importCsv() { return {}; }
