// Files by path. Paths are in the platform's form ("C:\docs\a.html"); on this
// stand-in a drive prefix stands for the file system's root and backslashes for
// slashes, so "C:\home\u\a.html" and "home\u\a.html" both name /home/u/a.html.
#pragma once

#include <memory>
#include <string>

#include "platform/async.h"
#include "platform/object.h"
#include "platform/storage/streams.h"

namespace Windows::Storage {

enum class FileAccessMode { Read = 0, ReadWrite = 1 };

class PLATFORM_API StorageFile : public platform::Object {
public:
    // Fails with ERROR_FILE_NOT_FOUND for a missing file and E_INVALIDARG for an empty
    // path or a folder.
    static Foundation::IAsyncOperation<std::shared_ptr<StorageFile>> GetFileFromPathAsync(const platform::hstring& path);
    // The content as a random-access stream positioned at the start.
    Foundation::IAsyncOperation<std::shared_ptr<Streams::IRandomAccessStream>> OpenAsync(FileAccessMode mode);
    platform::hstring Path() const { return path_; }
    platform::hstring Name() const;

    // The file system path a platform path names.
    static std::string localPath(const platform::hstring& path);

    explicit StorageFile(platform::hstring path, std::string local) : path_(std::move(path)), local_(std::move(local)) {}

private:
    platform::hstring path_;
    std::string local_;
};

}  // namespace Windows::Storage
