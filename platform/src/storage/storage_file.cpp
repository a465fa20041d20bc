#include "platform/storage/storage_file.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>

#include <vector>

#include "platform/system/threading.h"

namespace Windows::Storage {

using Foundation::AsyncCompletion;
using Foundation::IAsyncAction;
using Foundation::IAsyncOperation;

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

// The MIME type of a file's content, told by its name and, when that says little, its bytes.
std::string mimeTypeOf(const std::string& name, const void* data, std::size_t length) {
    gchar* type = g_content_type_guess(name.c_str(), static_cast<const guchar*>(data), length, nullptr);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    std::string result = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(type);
    return result;
}

// A file's content in memory, knowing the type of the file it was read from.
class FileContentStream final : public Streams::InMemoryRandomAccessStream, public Streams::IContentTypeProvider {
public:
    explicit FileContentStream(std::string contentType) : contentType_(std::move(contentType)) {}
    platform::hstring ContentType() const override { return platform::hstring(platform::toUtf16(contentType_)); }

private:
    std::string contentType_;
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

platform::hstring StorageFile::ContentType() const {
    return platform::hstring(platform::toUtf16(mimeTypeOf(baseName(local()), nullptr, 0)));
}

namespace {
// File work runs on the pool, as the platform's file broker does.
template <class T, class F>
IAsyncOperation<T> onPool(F work) {
    AsyncCompletion<T> completion;
    platform::scheduling::postToPool([completion, work = std::move(work)]() mutable {
        try {
            completion.complete(work());
        } catch (...) {
            completion.fail(std::current_exception());
        }
    });
    return completion.operation();
}
}  // namespace

IAsyncOperation<std::shared_ptr<StorageFile>> StorageFile::GetFileFromPathAsync(const platform::hstring& path) {
    platform::failurePoint("StorageFile.GetFileFromPathAsync");
    if (path.empty()) throw platform::hresult_invalid_argument();
    return onPool<std::shared_ptr<StorageFile>>([path] {
        std::string local = localPath(path);
        if (g_file_test(local.c_str(), G_FILE_TEST_IS_DIR)) throw platform::hresult_invalid_argument();
        if (!g_file_test(local.c_str(), G_FILE_TEST_IS_REGULAR)) throw platform::hresult_error(ERROR_FILE_NOT_FOUND_HR);
        return std::make_shared<StorageFile>(path, local);
    });
}

IAsyncOperation<std::shared_ptr<Streams::IRandomAccessStream>> StorageFile::OpenAsync(FileAccessMode) {
    platform::failurePoint("StorageFile.OpenAsync");
    std::string local = this->local();
    return onPool<std::shared_ptr<Streams::IRandomAccessStream>>([local] {
        gchar* contents = nullptr;
        gsize length = 0;
        GError* error = nullptr;
        if (!g_file_get_contents(local.c_str(), &contents, &length, &error)) {
            std::string message = error ? error->message : "cannot read";
            bool missing = error && error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT;
            if (error) g_error_free(error);
            throw platform::hresult_error(missing ? ERROR_FILE_NOT_FOUND_HR : E_ACCESSDENIED, message);
        }
        auto stream = std::make_shared<FileContentStream>(mimeTypeOf(baseName(local), contents, length));
        stream->write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(contents), length));
        g_free(contents);
        stream->Seek(0);
        return std::shared_ptr<Streams::IRandomAccessStream>(stream);
    });
}

IAsyncAction StorageFile::RenameAsync(const platform::hstring& desiredName, NameCollisionOption option) {
    platform::failurePoint("StorageFile.RenameAsync");
    std::string name = platform::toUtf8(desiredName.view());
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw platform::hresult_invalid_argument();
    auto self = shared_from_this();
    AsyncCompletion<void> completion;
    platform::scheduling::postToPool([completion, self, name, option]() mutable {
        try {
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
                throw platform::hresult_error(error == ENOENT ? ERROR_FILE_NOT_FOUND_HR : E_ACCESSDENIED,
                                              g_strerror(error));
            }
            std::string p = "C:" + to;
            for (char& c : p)
                if (c == '/') c = '\\';
            {
                std::lock_guard lock(self->mutex_);
                self->local_ = to;
                self->path_ = platform::hstring(platform::toUtf16(p));
            }
            completion.complete();
        } catch (...) {
            completion.fail(std::current_exception());
        }
    });
    return completion.operation();
}

IAsyncAction StorageFile::DeleteAsync() {
    platform::failurePoint("StorageFile.DeleteAsync");
    std::string local = this->local();
    AsyncCompletion<void> completion;
    platform::scheduling::postToPool([completion, local]() mutable {
        if (g_remove(local.c_str()) == 0) {
            completion.complete();
            return;
        }
        int error = errno;
        completion.fail(std::make_exception_ptr(platform::hresult_error(
            error == ENOENT ? ERROR_FILE_NOT_FOUND_HR : E_ACCESSDENIED, g_strerror(error))));
    });
    return completion.operation();
}

}  // namespace Windows::Storage
