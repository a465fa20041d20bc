// Files by path. Paths are in the platform's form ("C:\docs\a.html"); on this
// stand-in a drive prefix stands for the file system's root and backslashes for
// slashes, so "C:\home\u\a.html" and "home\u\a.html" both name /home/u/a.html.
// Only regular files of real file systems are files: nothing on a pseudo file system
// (proc, sysfs, devtmpfs, ...), nor anything reached through a folder of one, is found.
// File work runs on threads of its own, never the thread pool's.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/async.h"
#include "platform/foundation/date_time.h"
#include "platform/object.h"
#include "platform/storage/streams.h"

namespace Windows::Storage {

enum class FileAccessMode { Read = 0, ReadWrite = 1 };

enum class NameCollisionOption : std::int32_t { GenerateUniqueName = 0, ReplaceExisting = 1, FailIfExists = 2 };

namespace FileProperties {
class PLATFORM_API BasicProperties : public platform::Object {
public:
    BasicProperties(std::uint64_t size, Foundation::DateTime modified) : size_(size), modified_(modified) {}
    std::uint64_t Size() const { return size_; }
    Foundation::DateTime DateModified() const { return modified_; }

private:
    std::uint64_t size_;
    Foundation::DateTime modified_;
};
}  // namespace FileProperties

class PLATFORM_API StorageFile : public platform::Object, public std::enable_shared_from_this<StorageFile> {
public:
    // Fails with ERROR_FILE_NOT_FOUND for a missing file (or anything but a regular
    // file), E_INVALIDARG for an empty path or a folder, and E_ACCESSDENIED for a file of
    // a pseudo file system.
    static Foundation::IAsyncOperation<std::shared_ptr<StorageFile>> GetFileFromPathAsync(const platform::hstring& path);
    // The content as a random-access stream positioned at the start, for reading only (the
    // read mode is the only one served: E_INVALIDARG otherwise). Its bytes are read from
    // the file as they are asked for. A file that a download is writing raises
    // ERROR_SHARING_VIOLATION, as does a download into a file open for reading.
    Foundation::IAsyncOperation<std::shared_ptr<Streams::IRandomAccessStream>> OpenAsync(FileAccessMode mode);
    // Size and time of the last change. Failure point "StorageFile.GetBasicPropertiesAsync".
    Foundation::IAsyncOperation<std::shared_ptr<FileProperties::BasicProperties>> GetBasicPropertiesAsync();
    // Gives the file a new name in its folder (a plain file name: E_INVALIDARG otherwise);
    // Path and Name follow once it has completed. FailIfExists raises ERROR_ALREADY_EXISTS
    // when the name is taken. Failure point "StorageFile.RenameAsync".
    Foundation::IAsyncAction RenameAsync(const platform::hstring& desiredName, NameCollisionOption option);
    // A file open elsewhere (being read, or written by a download) raises
    // ERROR_SHARING_VIOLATION. Failure point "StorageFile.DeleteAsync".
    Foundation::IAsyncAction DeleteAsync();
    platform::hstring Path() const;
    platform::hstring Name() const;
    // What the file holds, told by its name's extension alone (never by its bytes), as the
    // platform's MIME type text; "application/octet-stream" for a name that tells nothing.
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
