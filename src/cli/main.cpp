// Vantrel's command line.

#include <iostream>

#include "app/keyed_table.h"

int main(int argc, char** argv) {
    vantrel::app::KeyedTable table = vantrel::app::LoadProgramTable();
    std::cout << table.Find("Version_Name") << "\n"
              << "usage: " << (argc > 0 ? argv[0] : "vantrel") << " copy SOURCE TARGET [options]\n";
    return 0;
}
