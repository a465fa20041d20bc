#include "platform/storage/storage_file.h"

#include <glib.h>

#include <vector>

#include "platform/system/threading.h"

namespace Windows::Storage {

using Foundation::AsyncCompletion;
using Foundation::IAsyncOperation;

std::string StorageFile::localPath(const platform::hstring& path) {
    std::string p = platform::toUtf8(path.view());
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.size() >= 2 && g_ascii_isalpha(p[0]) && p[1] == ':') p.erase(0, 2);
    if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
    return p;
}

platform::hstring StorageFile::Name() const {
    std::string local = local_;
    auto slash = local.rfind('/');
    return platform::hstring(platform::toUtf16(slash == std::string::npos ? local : local.substr(slash + 1)));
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
    std::string local = local_;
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
        auto stream = std::make_shared<Streams::InMemoryRandomAccessStream>();
        stream->write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(contents), length));
        g_free(contents);
        stream->Seek(0);
        return std::shared_ptr<Streams::IRandomAccessStream>(stream);
    });
}

}  // namespace Windows::Storage
