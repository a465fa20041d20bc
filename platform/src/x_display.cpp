#include "platform/x_display.h"

#include <X11/Xauth.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

pid_t xvfb = 0;
// The display's cookie: a file in a folder only this user reads. Plain buffers, as a
// signal handler removes them.
char authFolder[512] = "";
char authFile[540] = "";

// A fresh cookie, good for any display number: the server takes every cookie of its
// -auth file, and a client's lookup matches an entry without a number to any display.
bool writeAuthority() {
    unsigned char cookie[16];
    if (getrandom(cookie, sizeof cookie, 0) != static_cast<ssize_t>(sizeof cookie)) return false;
    g_autofree gchar* folder = g_dir_make_tmp("xauth-XXXXXX", nullptr);  // mode 0700
    if (!folder) return false;
    std::snprintf(authFolder, sizeof authFolder, "%s", folder);
    std::snprintf(authFile, sizeof authFile, "%s/cookie", folder);
    char name[] = "MIT-MAGIC-COOKIE-1";
    char none[] = "";
    Xauth entry{};
    entry.family = FamilyWild;
    entry.address = none;
    entry.number = none;
    entry.name = name;
    entry.name_length = sizeof name - 1;
    entry.data = reinterpret_cast<char*>(cookie);
    entry.data_length = sizeof cookie;
    const int fd = open(authFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fd >= 0 && !f) close(fd);
    const bool written = f && XauWriteAuth(f, &entry) == 1;
    if (f && std::fclose(f) != 0) return false;
    return written;
}

}  // namespace

void forgetPrivateDisplayAuthority() noexcept {
    if (authFile[0]) unlink(authFile);
    if (authFolder[0]) rmdir(authFolder);
    authFile[0] = authFolder[0] = 0;
}

void stopPrivateDisplay() noexcept {
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        // A server that does not go within a few seconds is killed.
        for (int i = 0; i < 60 && waitpid(xvfb, nullptr, WNOHANG) == 0; ++i) usleep(50 * 1000);
        if (waitpid(xvfb, nullptr, WNOHANG) == 0) {
            kill(xvfb, SIGKILL);
            waitpid(xvfb, nullptr, 0);
        }
        xvfb = 0;
    }
    forgetPrivateDisplayAuthority();
}

bool startPrivateDisplay() {
    if (xvfb > 0) return true;
    if (!writeAuthority()) {
        forgetPrivateDisplayAuthority();
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        forgetPrivateDisplayAuthority();
        return false;
    }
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
        // -displayfd: the server takes the first free number itself, so servers started at
        // the same moment never pick the same one.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", authFile, "-screen", "0", "1920x1080x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        forgetPrivateDisplayAuthority();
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
    setenv("XAUTHORITY", authFile, 1);
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

}  // namespace platform
