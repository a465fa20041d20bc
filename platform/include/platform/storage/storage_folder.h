// Folders and the application's own data folders. Folder paths are in the
// platform's form ("C:\home\u\.cache\app\TempState"), like file paths.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/async.h"
#include "platform/object.h"
#include "platform/storage/storage_file.h"

namespace Windows::Storage {

enum class CreationCollisionOption : std::int32_t {
    GenerateUniqueName = 0,
    ReplaceExisting = 1,
    FailIfExists = 2,
    OpenIfExists = 3,
};

class PLATFORM_API StorageFolder : public platform::Object {
public:
    // A file in this folder. The name must be a plain file name (no separators, not
    // "." or ".."): E_INVALIDARG otherwise. ReplaceExisting empties an existing file;
    // FailIfExists raises ERROR_ALREADY_EXISTS for one; GenerateUniqueName picks
    // "name (2).ext" and so on. Failure point "StorageFolder.CreateFileAsync".
    Foundation::IAsyncOperation<std::shared_ptr<StorageFile>> CreateFileAsync(const platform::hstring& desiredName,
                                                                             CreationCollisionOption option);
    // The files in this folder (not its folders), in no particular order. Failure point
    // "StorageFolder.GetFilesAsync".
    Foundation::IAsyncOperation<std::vector<std::shared_ptr<StorageFile>>> GetFilesAsync();
    platform::hstring Path() const { return path_; }
    platform::hstring Name() const;

    // A folder by its file system path (created when missing).
    static std::shared_ptr<StorageFolder> fromLocalPath(const std::string& local);

    StorageFolder(platform::hstring path, std::string local) : path_(std::move(path)), local_(std::move(local)) {}

private:
    platform::hstring path_;
    std::string local_;
};

class PLATFORM_API ApplicationData : public platform::Object {
public:
    static std::shared_ptr<ApplicationData> Current();
    // The application's temporary folder (created when missing): by default TempState in
    // the user's cache folder under the platform's application name.
    std::shared_ptr<StorageFolder> TemporaryFolder();
    // The application's local folder, kept from run to run (created when missing): by
    // default LocalState in the user's data folder under the platform's application name.
    std::shared_ptr<StorageFolder> LocalFolder();
};

}  // namespace Windows::Storage
