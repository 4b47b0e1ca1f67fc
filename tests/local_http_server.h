#pragma once
// A real HTTP server on 127.0.0.1 for one test: python3's http.server serving a folder, on a
// free port, stopped with the test.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vantrel::test {

class LocalHttpServer {
  public:
    explicit LocalHttpServer(const std::string& folder) {
        port_ = FreePort();
        pid_ = fork();
        if (pid_ == 0) {
            const std::string port = std::to_string(port_);
            // Exit code 126 marks a failed redirect and 127 a failed exec. _exit keeps the forked
            // child from running the parent's exit handlers and flushing its stdio buffers.
            if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr)
                _exit(126);
            execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                   folder.c_str(), port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once it accepts a connection.
        for (int attempt = 0; attempt < 100 && !Accepts(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~LocalHttpServer() {
        // pid_ stays -1 when fork failed, so there is no child to stop. waitpid reaps the child so
        // it does not linger.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::string Address(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    bool Accepts() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

    // A port nothing listens on now (bound and let go).
    static int FreePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding to port 0 lets the kernel choose a free port, and getsockname reads back which
        // one it chose.
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }

  private:
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vantrel::test
