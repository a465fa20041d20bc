#include "platform/storage/storage_folder.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "file_io.h"
#include "platform/testing/downloads.h"

namespace Windows::Storage {

using Foundation::AsyncCompletion;
using Foundation::IAsyncOperation;

namespace {

constexpr HRESULT ERROR_ALREADY_EXISTS_HR = hr(0x800700B7);

std::mutex temporaryFolderMutex;
std::string temporaryFolderOverride;  // guarded by temporaryFolderMutex
std::string localFolderOverride;      // guarded by temporaryFolderMutex

// The folder a test chose, or `name` in the user's `base` folder under the application's name.
std::shared_ptr<StorageFolder> applicationFolder(const std::string& chosen, const char* base, const char* name) {
    std::string local = chosen;
    if (local.empty()) {
        const char* program = g_get_prgname();
        local = std::string(base) + "/" + (program ? program : "application") + "/" + name;
    }
    return StorageFolder::fromLocalPath(local);
}

// The platform form of a file system path: a drive prefix and backslashes.
platform::hstring platformPath(const std::string& local) {
    std::string p = "C:" + local;
    for (char& c : p)
        if (c == '/') c = '\\';
    return platform::hstring(platform::toUtf16(p));
}

bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Creates the file; false when it exists and `exclusive` is set.
void createFile(const std::string& local, bool exclusive, bool truncate) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0) | (truncate ? O_TRUNC : 0);
    int fd = ::open(local.c_str(), flags, 0644);
    if (fd < 0) {
        int error = errno;
        if (error == EEXIST) throw platform::hresult_error(ERROR_ALREADY_EXISTS_HR);
        if (error == ENOENT || error == ENOTDIR) throw platform::hresult_error(ERROR_PATH_NOT_FOUND_HR);
        if (error == EISDIR) throw platform::hresult_error(E_ACCESSDENIED, "the name is a folder");
        throw platform::hresult_error(E_ACCESSDENIED, g_strerror(error));
    }
    ::close(fd);
}

}  // namespace

platform::hstring StorageFolder::Name() const {
    auto slash = local_.rfind('/');
    return platform::hstring(platform::toUtf16(slash == std::string::npos ? local_ : local_.substr(slash + 1)));
}

std::shared_ptr<StorageFolder> StorageFolder::fromLocalPath(const std::string& local) {
    if (g_mkdir_with_parents(local.c_str(), 0700) != 0)
        throw platform::hresult_error(E_ACCESSDENIED, "cannot create the folder " + local);
    return std::make_shared<StorageFolder>(platformPath(local), local);
}

IAsyncOperation<std::shared_ptr<StorageFile>> StorageFolder::CreateFileAsync(const platform::hstring& desiredName,
                                                                             CreationCollisionOption option) {
    platform::failurePoint("StorageFolder.CreateFileAsync");
    std::string name = platform::toUtf8(desiredName.view());
    if (!plainFileName(name)) throw platform::hresult_invalid_argument();
    std::string folder = local_;
    return platform::storage::onFileThread<std::shared_ptr<StorageFile>>([folder, name, option] {
            std::string local = folder + "/" + name;
            switch (option) {
                case CreationCollisionOption::ReplaceExisting:
                    createFile(local, false, true);
                    break;
                case CreationCollisionOption::FailIfExists:
                    createFile(local, true, false);
                    break;
                case CreationCollisionOption::OpenIfExists:
                    createFile(local, false, false);
                    break;
                case CreationCollisionOption::GenerateUniqueName: {
                    auto dot = name.rfind('.');
                    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
                    std::string extension = stem.size() == name.size() ? "" : name.substr(stem.size());
                    for (int n = 1;; ++n) {
                        local = folder + "/" + (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + extension);
                        try {
                            createFile(local, true, false);
                            break;
                        } catch (const platform::hresult_error& e) {
                            if (e.code() != ERROR_ALREADY_EXISTS_HR || n > 10000) throw;
                        }
                    }
                    break;
                }
                default:
                    throw platform::hresult_invalid_argument();
            }
            return std::make_shared<StorageFile>(platformPath(local), local);
    });
}

IAsyncOperation<std::vector<std::shared_ptr<StorageFile>>> StorageFolder::GetFilesAsync() {
    platform::failurePoint("StorageFolder.GetFilesAsync");
    std::string folder = local_;
    return platform::storage::onFileThread<std::vector<std::shared_ptr<StorageFile>>>([folder] {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GDir) dir = g_dir_open(folder.c_str(), 0, &error);
        if (!dir) throw platform::hresult_error(ERROR_PATH_NOT_FOUND_HR, error ? error->message : "cannot read the folder");
        std::vector<std::shared_ptr<StorageFile>> files;
        while (const char* name = g_dir_read_name(dir)) {
            std::string local = folder + "/" + name;
            if (g_file_test(local.c_str(), G_FILE_TEST_IS_REGULAR) && !g_file_test(local.c_str(), G_FILE_TEST_IS_SYMLINK))
                files.push_back(std::make_shared<StorageFile>(platformPath(local), local));
        }
        return files;
    });
}

std::shared_ptr<ApplicationData> ApplicationData::Current() {
    static auto current = std::make_shared<ApplicationData>();
    return current;
}

std::shared_ptr<StorageFolder> ApplicationData::TemporaryFolder() {
    std::string chosen;
    {
        std::lock_guard lock(temporaryFolderMutex);
        chosen = temporaryFolderOverride;
    }
    return applicationFolder(chosen, g_get_user_cache_dir(), "TempState");
}

std::shared_ptr<StorageFolder> ApplicationData::LocalFolder() {
    std::string chosen;
    {
        std::lock_guard lock(temporaryFolderMutex);
        chosen = localFolderOverride;
    }
    return applicationFolder(chosen, g_get_user_data_dir(), "LocalState");
}

}  // namespace Windows::Storage

namespace platform::testing {

void setTemporaryFolder(const std::string& localPath) {
    std::lock_guard lock(Windows::Storage::temporaryFolderMutex);
    Windows::Storage::temporaryFolderOverride = localPath;
}

void setLocalFolder(const std::string& localPath) {
    std::lock_guard lock(Windows::Storage::temporaryFolderMutex);
    Windows::Storage::localFolderOverride = localPath;
}

}  // namespace platform::testing
