#include "real_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/base.h"

namespace platform::storage {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows at most

// File systems whose files are the system's state rather than stored data.
bool isPseudoType(long type) {
    static constexpr long pseudo[] = {
        PROC_SUPER_MAGIC, SYSFS_MAGIC,      DEVPTS_SUPER_MAGIC, DEBUGFS_MAGIC,   TRACEFS_MAGIC,
        SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, PSTOREFS_MAGIC, BPF_FS_MAGIC,
        EFIVARFS_MAGIC,   NSFS_MAGIC,       0x19800202 /* mqueue */,       BINFMTFS_MAGIC,  SELINUX_MAGIC,
        SMACK_MAGIC,      PIPEFS_MAGIC,     SOCKFS_MAGIC,       ANON_INODE_FS_MAGIC, 0x62656570 /* configfs */,
        0x65735543 /* fusectl */,          0x67596969 /* rpc_pipefs */};
    for (long p : pseudo)
        if (static_cast<unsigned long>(type) == static_cast<unsigned long>(p)) return true;
    return false;
}

// The type name of the mount a device number belongs to, from the mount table ("devtmpfs"
// shares its magic number with tmpfs); empty when unknown.
std::string mountType(dev_t device) {
    static std::mutex m;
    static auto* types = new std::map<dev_t, std::string>();
    std::lock_guard lock(m);
    if (auto it = types->find(device); it != types->end()) return it->second;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        auto separator = line.find(" - ");
        auto colon = numbers.find(':');
        if (separator == std::string::npos || colon == std::string::npos) continue;
        std::istringstream after(line.substr(separator + 3));
        std::string type;
        after >> type;
        try {
            (*types)[makedev(std::stoul(numbers.substr(0, colon)), std::stoul(numbers.substr(colon + 1)))] = type;
        } catch (const std::exception&) {
        }
    }
    auto it = types->find(device);
    return it == types->end() ? std::string() : it->second;
}

bool onRealFileSystem(int fd) {
    struct statfs fs {};
    struct stat st {};
    if (fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0) return false;
    if (isPseudoType(fs.f_type)) return false;
    if (static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC && mountType(st.st_dev) == "devtmpfs") return false;
    return true;
}

std::deque<std::string> namesOf(const std::string& path) {
    std::deque<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

class Folders {
public:
    ~Folders() {
        for (int fd : fds_) close(fd);
    }
    bool openRoot() {
        int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        fds_.push_back(fd);
        return true;
    }
    int current() const { return fds_.back(); }
    void push(int fd) { fds_.push_back(fd); }
    void up() {
        if (fds_.size() > 1) {
            close(fds_.back());
            fds_.pop_back();
        }
    }
    void toRoot() {
        while (fds_.size() > 1) up();
    }

private:
    std::vector<int> fds_;
};

int refuse(Refusal& refusal, HRESULT code, std::string message = {}) {
    refusal.code = code;
    refusal.message = std::move(message);
    return -1;
}

int refuseErrno(Refusal& refusal, int error) {
    if (error == EACCES || error == EPERM) return refuse(refusal, E_ACCESSDENIED);
    return refuse(refusal, ERROR_FILE_NOT_FOUND_HR);
}

// Puts the names of the link `name` in the current folder in front of those still to walk.
// Returns 0, or a refusal.
int followLink(Folders& folders, const std::string& name, const struct stat& st, std::deque<std::string>& names,
               Refusal& refusal) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    ssize_t length = readlinkat(folders.current(), name.c_str(), target.data(), target.size());
    if (length < 0) return refuseErrno(refusal, errno);
    target.resize(static_cast<std::size_t>(length));
    if (!target.empty() && target[0] == '/') folders.toRoot();
    auto more = namesOf(target);
    names.insert(names.begin(), more.begin(), more.end());
    return 0;
}

// Opens the regular file `name` of the current folder, which a look found as `st`.
int openRegularFile(Folders& folders, const std::string& name, const struct stat& st, Refusal& refusal) {
    if (!S_ISREG(st.st_mode)) return refuse(refusal, ERROR_FILE_NOT_FOUND_HR);
    // Not blocking on the open, and no terminal taken over, should the name have been
    // swapped for something else since the look; then the file is compared.
    int fd = openat(folders.current(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuseErrno(refusal, errno);
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        close(fd);
        return refuse(refusal, ERROR_FILE_NOT_FOUND_HR);
    }
    if (!onRealFileSystem(fd)) {
        close(fd);
        return refuse(refusal, E_ACCESSDENIED);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int openRealFile(const std::string& localPath, Refusal& refusal) {
    refusal = {};
    Folders folders;
    if (!folders.openRoot()) return refuseErrno(refusal, errno);
    if (!onRealFileSystem(folders.current())) return refuse(refusal, E_ACCESSDENIED);
    std::deque<std::string> names = namesOf(localPath);
    int links = 0;
    while (!names.empty()) {
        std::string name = std::move(names.front());
        names.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            folders.up();
            continue;
        }
        struct stat st {};
        if (fstatat(folders.current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return refuseErrno(refusal, errno);
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return refuse(refusal, ERROR_FILE_NOT_FOUND_HR);
            if (int refused = followLink(folders, name, st, names, refusal)) return refused;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int fd = openat(folders.current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return refuseErrno(refusal, errno);
            folders.push(fd);
            if (!onRealFileSystem(fd)) return refuse(refusal, E_ACCESSDENIED);
            continue;
        }
        if (!names.empty()) return refuse(refusal, ERROR_FILE_NOT_FOUND_HR);  // a file used as a folder
        return openRegularFile(folders, name, st, refusal);
    }
    return refuse(refusal, E_INVALIDARG);  // the path names a folder
}

}  // namespace platform::storage
