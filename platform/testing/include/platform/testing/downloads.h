// Downloads and the application's folders under test control.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/abi.h"

namespace platform::testing {

// What a download gets: the status and body of a response, or a transport failure.
struct DownloadAnswer {
    std::uint32_t status = 200;
    std::string body;
    HRESULT error = S_OK;  // a failure: StartAsync fails with it and `message`
    std::string message;
    std::uint64_t announcedLength = 0;  // the length the response announces; 0: none
};

// Answers every download of the process instead of the network (on the download's
// own thread, with the requested URL) until set to an empty function.
PLATFORM_API void setDownloadHandler(std::function<DownloadAnswer(const std::string& url)> handler);

// The local folder ApplicationData's TemporaryFolder stands for; empty for the default.
PLATFORM_API void setTemporaryFolder(const std::string& localPath);
// Likewise for ApplicationData's LocalFolder, where the web engine keeps website data. Set it
// before the first web view of the process.
PLATFORM_API void setLocalFolder(const std::string& localPath);

}  // namespace platform::testing
