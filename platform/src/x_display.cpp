#include "platform/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {
pid_t xvfb = 0;
}

void stopPrivateDisplay() noexcept {
    if (xvfb <= 0) return;
    kill(xvfb, SIGTERM);
    // A server that does not go within a few seconds is killed.
    for (int i = 0; i < 60 && waitpid(xvfb, nullptr, WNOHANG) == 0; ++i) usleep(50 * 1000);
    if (waitpid(xvfb, nullptr, WNOHANG) == 0) {
        kill(xvfb, SIGKILL);
        waitpid(xvfb, nullptr, 0);
    }
    xvfb = 0;
}

bool startPrivateDisplay() {
    if (xvfb > 0) return true;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The server ends with the thread that started it, however that ends (a signal
        // skips the exit handlers).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    xvfb = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        stopPrivateDisplay();
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

}  // namespace platform
