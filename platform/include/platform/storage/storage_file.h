// Files by path. Paths are in the platform's form ("C:\docs\a.html"); on this
// stand-in a drive prefix stands for the file system's root and backslashes for
// slashes, so "C:\home\u\a.html" and "home\u\a.html" both name /home/u/a.html.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/async.h"
#include "platform/object.h"
#include "platform/storage/streams.h"

namespace Windows::Storage {

enum class FileAccessMode { Read = 0, ReadWrite = 1 };

enum class NameCollisionOption : std::int32_t { GenerateUniqueName = 0, ReplaceExisting = 1, FailIfExists = 2 };

class PLATFORM_API StorageFile : public platform::Object, public std::enable_shared_from_this<StorageFile> {
public:
    // Fails with ERROR_FILE_NOT_FOUND for a missing file and E_INVALIDARG for an empty
    // path or a folder.
    static Foundation::IAsyncOperation<std::shared_ptr<StorageFile>> GetFileFromPathAsync(const platform::hstring& path);
    // The content as a random-access stream positioned at the start.
    Foundation::IAsyncOperation<std::shared_ptr<Streams::IRandomAccessStream>> OpenAsync(FileAccessMode mode);
    // Gives the file a new name in its folder (a plain file name: E_INVALIDARG otherwise);
    // Path and Name follow once it has completed. FailIfExists raises ERROR_ALREADY_EXISTS
    // when the name is taken. Failure point "StorageFile.RenameAsync".
    Foundation::IAsyncAction RenameAsync(const platform::hstring& desiredName, NameCollisionOption option);
    // Failure point "StorageFile.DeleteAsync".
    Foundation::IAsyncAction DeleteAsync();
    platform::hstring Path() const;
    platform::hstring Name() const;
    // What the file holds, told by its name, as the platform's MIME type text.
    platform::hstring ContentType() const;

    // The file system path a platform path names.
    static std::string localPath(const platform::hstring& path);

    explicit StorageFile(platform::hstring path, std::string local) : path_(std::move(path)), local_(std::move(local)) {}

private:
    std::string local() const;
    mutable std::mutex mutex_;  // guards the path and name, which a rename changes
    platform::hstring path_;
    std::string local_;
};

}  // namespace Windows::Storage
