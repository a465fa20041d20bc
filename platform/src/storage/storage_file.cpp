#include "platform/storage/storage_file.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../held_calls.h"
#include "file_io.h"
#include "real_files.h"

namespace Windows::Storage {

using Foundation::AsyncCompletion;
using Foundation::IAsyncAction;
using Foundation::IAsyncOperation;
using platform::storage::onFileThread;

std::string StorageFile::localPath(const platform::hstring& path) {
    std::string p = platform::toUtf8(path.view());
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.size() >= 2 && g_ascii_isalpha(p[0]) && p[1] == ':') p.erase(0, 2);
    if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
    return p;
}

namespace {

constexpr HRESULT ERROR_ALREADY_EXISTS_HR = hr(0x800700B7);

std::string baseName(const std::string& local) {
    auto slash = local.rfind('/');
    return slash == std::string::npos ? local : local.substr(slash + 1);
}

// The MIME type a file's name tells. The bytes are never looked at: a file without a
// known extension (a cache entry, a download under way) is no page.
std::string mimeTypeOf(const std::string& name) {
    g_autofree gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
    g_autofree gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    return mime ? mime : "application/octet-stream";
}

[[noreturn]] void throwRefusal(const platform::storage::Refusal& refusal) {
    if (refusal.message.empty()) throw platform::hresult_error(refusal.code);
    throw platform::hresult_error(refusal.code, refusal.message);
}

// Takes the lock (LOCK_SH or LOCK_EX), or throws the sharing violation. A lock can outlive
// its writer for a moment: a process started meanwhile holds a copy of every descriptor
// until it runs its program, so a lock held is given a little while to go.
void lockOrRefuse(int fd, int operation) {
    for (int tries = 0; flock(fd, operation | LOCK_NB) != 0; ++tries) {
        if (tries == 50) {
            close(fd);
            throw platform::hresult_error(ERROR_SHARING_VIOLATION_HR);
        }
        g_usleep(10 * 1000);
    }
}

// Opened for reading, as the platform opens with read sharing: no download writes it
// while it is open, and it is not opened while a download writes it.
int openForReading(const std::string& local) {
    platform::storage::Refusal refusal;
    int fd = platform::storage::openRealFile(local, refusal);
    if (fd < 0) throwRefusal(refusal);
    lockOrRefuse(fd, LOCK_SH);
    return fd;
}

// An open file; closing it lets go of its lock.
struct OpenFile {
    OpenFile(int fd, std::string contentType) : fd(fd), contentType(std::move(contentType)) {}
    ~OpenFile() { close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
    const std::string contentType;
};

// A file's content, read as it is asked for (one read at a time on a file thread).
class FileStream final : public Streams::IRandomAccessStream, public Streams::IContentTypeProvider {
public:
    FileStream(std::shared_ptr<OpenFile> file, std::uint64_t position)
        : file_(std::move(file)), cursor_(std::make_shared<Cursor>()) {
        cursor_->position = position;
    }

    IAsyncOperation<std::shared_ptr<Streams::IBuffer>> ReadAsync(std::shared_ptr<Streams::IBuffer> buffer,
                                                                 std::uint32_t count,
                                                                 Streams::InputStreamOptions) override {
        if (!buffer || count > buffer->Capacity()) throw platform::hresult_invalid_argument("bad read buffer");
        auto* access = dynamic_cast<Streams::IBufferByteAccess*>(buffer.get());
        if (!access) throw platform::hresult_no_interface();
        BYTE* bytes = nullptr;
        platform::check_hresult(access->Buffer(&bytes));
        std::uint64_t at = Position();
        AsyncCompletion<std::shared_ptr<Streams::IBuffer>> completion;
        platform::storage::postFileWork([completion, file = file_, cursor = cursor_, buffer, bytes, count,
                                         at]() mutable {
            if (completion.status() != Foundation::AsyncStatus::Started) return;  // canceled before it ran
            platform::detail::holdPoint("StorageFile.read");
            std::uint32_t total = 0;
            while (total < count) {
                ssize_t n = pread(file->fd, bytes + total, count - total, static_cast<off_t>(at + total));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    completion.fail(E_FAIL, g_strerror(errno));
                    return;
                }
                if (n == 0) break;
                total += static_cast<std::uint32_t>(n);
            }
            buffer->Length(total);
            {
                std::lock_guard lock(cursor->m);
                cursor->position = at + total;
            }
            completion.complete(std::move(buffer));
        });
        return completion.operation();
    }
    IAsyncOperation<std::uint32_t> WriteAsync(std::shared_ptr<Streams::IBuffer>) override {
        throw platform::hresult_error(E_ACCESSDENIED, "the file is open for reading");
    }
    IAsyncOperation<bool> FlushAsync() override {
        AsyncCompletion<bool> done;
        done.complete(false);
        return done.operation();
    }
    std::uint64_t Size() const override {
        struct stat st {};
        return fstat(file_->fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    void Size(std::uint64_t) override { throw platform::hresult_error(E_ACCESSDENIED, "the file is open for reading"); }
    std::uint64_t Position() const override {
        std::lock_guard lock(cursor_->m);
        return cursor_->position;
    }
    void Seek(std::uint64_t position) override {
        std::lock_guard lock(cursor_->m);
        cursor_->position = position;
    }
    bool CanRead() const override { return true; }
    bool CanWrite() const override { return false; }
    std::shared_ptr<Streams::IInputStream> GetInputStreamAt(std::uint64_t position) override {
        return std::make_shared<FileStream>(file_, position);
    }
    std::shared_ptr<Streams::IOutputStream> GetOutputStreamAt(std::uint64_t) override {
        throw platform::hresult_error(E_ACCESSDENIED, "the file is open for reading");
    }
    std::shared_ptr<Streams::IRandomAccessStream> CloneStream() override {
        return std::make_shared<FileStream>(file_, 0);
    }
    platform::hstring ContentType() const override {
        return platform::hstring(platform::toUtf16(file_->contentType));
    }

private:
    // Where the next read starts; a read in progress moves it once it is done.
    struct Cursor {
        std::mutex m;
        std::uint64_t position = 0;
    };
    std::shared_ptr<OpenFile> file_;
    std::shared_ptr<Cursor> cursor_;
};

}  // namespace

std::string StorageFile::local() const {
    std::lock_guard lock(mutex_);
    return local_;
}

platform::hstring StorageFile::Path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

platform::hstring StorageFile::Name() const { return platform::hstring(platform::toUtf16(baseName(local()))); }

platform::hstring StorageFile::ContentType() const { return platform::hstring(platform::toUtf16(mimeTypeOf(baseName(local())))); }

IAsyncOperation<std::shared_ptr<StorageFile>> StorageFile::GetFileFromPathAsync(const platform::hstring& path) {
    platform::failurePoint("StorageFile.GetFileFromPathAsync");
    if (path.empty()) throw platform::hresult_invalid_argument();
    return onFileThread<std::shared_ptr<StorageFile>>([path] {
        std::string local = localPath(path);
        platform::storage::Refusal refusal;
        int fd = platform::storage::openRealFile(local, refusal);
        if (fd < 0) throwRefusal(refusal);
        close(fd);
        return std::make_shared<StorageFile>(path, local);
    });
}

IAsyncOperation<std::shared_ptr<Streams::IRandomAccessStream>> StorageFile::OpenAsync(FileAccessMode mode) {
    platform::failurePoint("StorageFile.OpenAsync");
    if (mode != FileAccessMode::Read) throw platform::hresult_invalid_argument("files open for reading only");
    std::string local = this->local();
    return onFileThread<std::shared_ptr<Streams::IRandomAccessStream>>([local] {
        auto file = std::make_shared<OpenFile>(openForReading(local), mimeTypeOf(baseName(local)));
        return std::shared_ptr<Streams::IRandomAccessStream>(std::make_shared<FileStream>(std::move(file), 0));
    });
}

IAsyncOperation<std::shared_ptr<FileProperties::BasicProperties>> StorageFile::GetBasicPropertiesAsync() {
    platform::failurePoint("StorageFile.GetBasicPropertiesAsync");
    std::string local = this->local();
    return onFileThread<std::shared_ptr<FileProperties::BasicProperties>>([local] {
        struct stat st {};
        if (lstat(local.c_str(), &st) != 0) {
            int error = errno;
            throw platform::hresult_error(error == ENOENT ? ERROR_FILE_NOT_FOUND_HR : E_ACCESSDENIED, g_strerror(error));
        }
        // Ticks of 100 ns since 1601 at the Unix epoch.
        constexpr std::int64_t kTicksAt1970 = 116444736000000000;
        std::int64_t ticks = kTicksAt1970 + static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 +
                             st.st_mtim.tv_nsec / 100;
        return std::make_shared<FileProperties::BasicProperties>(static_cast<std::uint64_t>(st.st_size),
                                                                 Foundation::DateTime{ticks});
    });
}

IAsyncAction StorageFile::RenameAsync(const platform::hstring& desiredName, NameCollisionOption option) {
    platform::failurePoint("StorageFile.RenameAsync");
    std::string name = platform::toUtf8(desiredName.view());
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw platform::hresult_invalid_argument();
    auto self = shared_from_this();
    return onFileThread<void>([self, name, option] {
        std::string from = self->local();
        std::string folder = from.substr(0, from.rfind('/'));
        std::string to = folder + "/" + name;
        if (option == NameCollisionOption::GenerateUniqueName) {
            auto dot = name.rfind('.');
            std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
            std::string extension = name.substr(stem.size());
            for (int n = 2; g_file_test(to.c_str(), G_FILE_TEST_EXISTS) && to != from; ++n)
                to = folder + "/" + stem + " (" + std::to_string(n) + ")" + extension;
        } else if (option == NameCollisionOption::FailIfExists && to != from &&
                   g_file_test(to.c_str(), G_FILE_TEST_EXISTS)) {
            throw platform::hresult_error(ERROR_ALREADY_EXISTS_HR);
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            int error = errno;
            throw platform::hresult_error(error == ENOENT ? ERROR_FILE_NOT_FOUND_HR : E_ACCESSDENIED, g_strerror(error));
        }
        std::string p = "C:" + to;
        for (char& c : p)
            if (c == '/') c = '\\';
        std::lock_guard lock(self->mutex_);
        self->local_ = to;
        self->path_ = platform::hstring(platform::toUtf16(p));
    });
}

IAsyncAction StorageFile::DeleteAsync() {
    platform::failurePoint("StorageFile.DeleteAsync");
    std::string local = this->local();
    return onFileThread<void>([local] {
        // A file open elsewhere holds a lock on it: it stays.
        int fd = ::open(local.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) lockOrRefuse(fd, LOCK_EX);
        int result = g_remove(local.c_str());
        int error = errno;
        if (fd >= 0) close(fd);
        if (result != 0)
            throw platform::hresult_error(error == ENOENT ? ERROR_FILE_NOT_FOUND_HR : E_ACCESSDENIED, g_strerror(error));
    });
}

}  // namespace Windows::Storage
