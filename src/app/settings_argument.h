#pragma once
// A configuration file named on the command line: the program starts with its options.

#include <string>
#include <vector>

#include "app/keyed_table.h"

namespace vantrel::app {

// True when the file name's extension is Config_Ext, letter case ignored.
bool HasConfigurationExtension(const std::string& path, const KeyedTable& table);

// The last argument that names an existing, non-empty file whose extension is Config_Ext
// (letter case ignored), cleaned of TABs, double quotes and surrounding blanks; "" for none.
std::string SettingsFileArgument(const std::vector<std::string>& arguments, const KeyedTable& table);

}  // namespace vantrel::app
