#include "ui/single_instance.h"

#include "ui/message_boxes.h"

#include <QGuiApplication>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace vantrel::ui {

namespace {
constexpr int kWaitMilliseconds = 3000;
}

std::string HandOverText(const std::string& settingsFile) {
    return settingsFile + "\"Irgendwas";
}

std::string HandedOverFile(const std::string& text) {
    return text.substr(0, text.find('"'));
}

SingleInstance::SingleInstance(const app::KeyedTable& table, const app::ProgramFolders& folders)
    : table_(table), folder_(folders.RuntimeFolder) {}

std::string SingleInstance::Path(const std::string& name) const {
    return folder_ + table_.Find("Program_Name") + name;
}

bool SingleInstance::First(const std::string& settingsFile, int* exitCode) {
    if (folder_.empty())
        return true;  // nowhere to keep a lock: every start is a first one
    bool heldElsewhere = false;
    instanceLock_ = platform::ProcessLock::TryAcquire(Path(""), &heldElsewhere);
    if (!heldElsewhere)
        return true;
    // Another instance runs. While it copies, a later start changes nothing.
    bool copying = false;
    platform::ProcessLock working = platform::ProcessLock::TryAcquire(Path(" Working"), &copying);
    working.Release();
    if (copying) {
        RefuseStart(table_.Find("TXT00013"), table_.Find("TXT00040"));
        *exitCode = 1;
        return false;
    }
    // Only a socket of this user's own: anything else there is no window of ours to hand a
    // configuration to.
    struct stat st {};
    if (lstat(Path(".socket").c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) {
        *exitCode = 1;
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(Path(".socket")));
    if (!socket.waitForConnected(kWaitMilliseconds)) {
        *exitCode = 1;  // no window found
        return false;
    }
    // The configuration to load, or an empty text: "come to the front".
    const std::string text = settingsFile.empty() ? std::string() : HandOverText(settingsFile);
    socket.write(text.data(), static_cast<qint64>(text.size()));
    socket.write("\n", 1);
    socket.waitForBytesWritten(kWaitMilliseconds);
    socket.disconnectFromServer();
    *exitCode = settingsFile.empty() ? 1 : 0;
    return false;
}

void SingleInstance::Listen(std::function<void(const std::string&)> received) {
    if (folder_.empty())
        return;
    server_ = std::make_unique<QLocalServer>();
    const QString path = QString::fromStdString(Path(".socket"));
    QLocalServer::removeServer(path);  // a socket left by a first instance that was killed
    if (!server_->listen(path))
        return;
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, received] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine(64 << 10).trimmed();
                received(line.toStdString());
                socket->disconnectFromServer();
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

}  // namespace vantrel::ui
