/*
 * Gives Win32 file calls on top of POSIX files: CreateFile2 opens an existing regular file for
 * reading only and returns a heap FileObject as the handle, GetFileSizeEx and ReadFile work on its
 * descriptor, and CloseHandle closes and frees it. Each call reports its error through a
 * per-thread last error, as Win32 does, and a failure injected under the call's name is reported
 * before any real work.
 */
#include "platform/win32/fileapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base.h"

namespace {

// Per thread, so one thread's failure never changes what another thread's GetLastError returns.
thread_local DWORD lastError = ERROR_SUCCESS;

struct FileObject {
    static constexpr std::uint32_t kMagic = 0x46494C45;  // a live handle of this module
    std::uint32_t magic = kMagic;
    int fd = -1;
};

// Null, INVALID_HANDLE_VALUE and objects without the mark are refused as handles.
FileObject* fileOf(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    auto* f = static_cast<FileObject*>(h);
    return f->magic == FileObject::kMagic ? f : nullptr;
}

// Errno values not listed here all become ERROR_READ_FAULT.
DWORD errorOf(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    default: return ERROR_READ_FAULT;
    }
}

BOOL fail(DWORD error) {
    lastError = error;
    return 0;
}

// An HRESULT made from a Win32 code (the 0x8007 top half) gives its low 16 bits back, so
// 0x80070002 gives 2; any other HRESULT becomes ERROR_READ_FAULT.
DWORD win32Of(HRESULT h) { return (static_cast<std::uint32_t>(h) & 0xFFFF0000u) == 0x80070000u ? h & 0xFFFF : ERROR_READ_FAULT; }

}  // namespace

extern "C" {

HANDLE CreateFile2(const char16_t* fileName, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                   void* createExParams) {
    if (HRESULT h = platform::injectedFailure("CreateFile2"); FAILED(h)) {
        lastError = win32Of(h);
        return INVALID_HANDLE_VALUE;
    }
    // Only reading an existing file is supported; shareMode is ignored.
    if (!fileName || !*fileName || desiredAccess != GENERIC_READ || creationDisposition != OPEN_EXISTING ||
        createExParams) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    std::string path = platform::toUtf8(fileName);
    for (char& c : path)
        if (c == '\\') c = '/';
    // Backslashes are already slashes, and a drive prefix is dropped: "C:\dir\a.txt" opens
    // "/dir/a.txt".
    if (path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')) path.erase(0, 2);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        lastError = errorOf(errno);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // Directories, devices and pipes are refused as ERROR_ACCESS_DENIED.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    auto* f = new FileObject();
    f->fd = fd;
    lastError = ERROR_SUCCESS;
    return f;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    FileObject* f = fileOf(file);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    if (!size) return fail(ERROR_INVALID_PARAMETER);
    if (HRESULT h = platform::injectedFailure("GetFileSizeEx"); FAILED(h)) return fail(win32Of(h));
    struct stat st {};
    if (fstat(f->fd, &st) != 0) return fail(errorOf(errno));
    size->QuadPart = st.st_size;
    return 1;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped) {
    // The count is zeroed first, so it reads 0 on every failure.
    if (read) *read = 0;
    FileObject* f = fileOf(file);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    if (overlapped || (!buffer && toRead)) return fail(ERROR_INVALID_PARAMETER);
    if (HRESULT h = platform::injectedFailure("ReadFile"); FAILED(h)) return fail(win32Of(h));
    DWORD total = 0;
    auto* out = static_cast<char*>(buffer);
    // Reads until toRead bytes arrive or the file ends, retrying calls interrupted by a signal.
    while (total < toRead) {
        ssize_t n = ::read(f->fd, out + total, toRead - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errorOf(errno));
        }
        // End of file: success with fewer bytes than asked, as Win32 reports.
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (read) *read = total;
    return 1;
}

BOOL CloseHandle(HANDLE object) {
    FileObject* f = fileOf(object);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    f->magic = 0;
    close(f->fd);
    delete f;
    return 1;
}

// A call that succeeds does not always reset this value; only CreateFile2 sets ERROR_SUCCESS.
DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

}  // extern "C"
