#pragma once
// One window per user: the first start holds the instance lock and listens on a local socket;
// a later start hands its configuration file over (exit 0) or just raises the first window
// (exit 1), and refuses to do anything while the first one copies.

#include <QLocalServer>

#include <functional>
#include <memory>
#include <string>

#include "app/keyed_table.h"
#include "app/program_folders.h"
#include "platform/process_lock.h"

namespace vantrel::ui {

// The text a second start sends: the configuration file, a double quote and a word (the form the
// first instance reads up to the quote).
std::string HandOverText(const std::string& settingsFile);
// The file named in a received text: what stands before the first double quote.
std::string HandedOverFile(const std::string& text);

class SingleInstance {
  public:
    SingleInstance(const app::KeyedTable& table, const app::ProgramFolders& folders);

    // True for the first instance, which keeps the lock. For a later start the decision is
    // made here: *exitCode is what the process ends with (after saying why on stderr).
    bool First(const std::string& settingsFile, int* exitCode);

    // First instance, once the window exists: called with each text a later start sends.
    void Listen(std::function<void(const std::string&)> received);

  private:
    std::string Path(const std::string& name) const;

    const app::KeyedTable& table_;
    std::string folder_;  // where the locks and the socket live: private to the user
    platform::ProcessLock instanceLock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace vantrel::ui
