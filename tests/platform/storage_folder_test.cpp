#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/networking/background_transfer.h"
#include "platform/storage/storage_folder.h"
#include "platform/testing/downloads.h"
#include "platform/testing/failures.h"
#include "support/files.h"

using namespace Windows::Storage;
using namespace Windows::Networking::BackgroundTransfer;
using Windows::Foundation::Uri;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class TemporaryFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/platform-temp-XXXXXX";
        root = g_mkdtemp(pattern);
        platform::testing::setTemporaryFolder(root + "/TempState");
    }
    void TearDown() override {
        platform::testing::setTemporaryFolder("");
        platform::testing::setDownloadHandler({});
        platform::testing::clearAllFailures();
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::shared_ptr<StorageFolder> folder() { return ApplicationData::Current()->TemporaryFolder(); }
    std::string local(const std::string& name) { return root + "/TempState/" + name; }

    std::string root;
};

}  // namespace

TEST_F(TemporaryFolderTest, FolderPathIsInThePlatformFormAndFilesLandInIt) {
    auto temp = folder();
    std::string expected = "C:" + root + "/TempState";
    for (char& c : expected)
        if (c == '/') c = '\\';
    EXPECT_EQ(platform::toUtf8(temp->Path().view()), expected);
    EXPECT_EQ(StorageFile::localPath(temp->Path()), root + "/TempState");

    auto file = temp->CreateFileAsync(platform::hstring(u"a.pdf"), CreationCollisionOption::ReplaceExisting).get();
    EXPECT_EQ(StorageFile::localPath(file->Path()), local("a.pdf"));
    EXPECT_TRUE(g_file_test(local("a.pdf").c_str(), G_FILE_TEST_IS_REGULAR));
}

TEST_F(TemporaryFolderTest, CollisionOptions) {
    auto temp = folder();
    struct Case {
        CreationCollisionOption option;
        std::string expectedName;  // empty: fails
        std::string contentAfter;
    } cases[] = {
        {CreationCollisionOption::ReplaceExisting, "f.txt", ""},
        {CreationCollisionOption::OpenIfExists, "f.txt", "old"},
        {CreationCollisionOption::FailIfExists, "", "old"},
        {CreationCollisionOption::GenerateUniqueName, "f (2).txt", "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.option));
        writeFile(local("f.txt"), "old");
        g_remove(local("f (2).txt").c_str());
        auto created = temp->CreateFileAsync(platform::hstring(u"f.txt"), c.option);
        if (c.expectedName.empty()) {
            EXPECT_THROW(created.get(), platform::hresult_error);
        } else {
            EXPECT_EQ(platform::toUtf8(created.get()->Name().view()), c.expectedName);
        }
        EXPECT_EQ(readFile(local("f.txt")), c.contentAfter);
    }
    for (std::u16string bad : {u"", u".", u"..", u"a/b", u"a\\b"}) {
        EXPECT_THROW(temp->CreateFileAsync(platform::hstring(bad), CreationCollisionOption::ReplaceExisting),
                     platform::hresult_invalid_argument);
    }
}

TEST_F(TemporaryFolderTest, DownloadsReplaceTheFileAndReportTheStatus) {
    platform::testing::setDownloadHandler([](const std::string& url) {
        if (url == "https://docs.example/a.pdf") return platform::testing::DownloadAnswer{203, "%PDF-1.4 body", S_OK, {}};
        return platform::testing::DownloadAnswer{0, {}, hr(0x80072EE7), "no such host"};
    });
    auto file = folder()->CreateFileAsync(platform::hstring(u"d.pdf"), CreationCollisionOption::ReplaceExisting).get();
    writeFile(local("d.pdf"), "an older and longer content");
    BackgroundDownloader downloader;
    auto download = downloader.CreateDownload(std::make_shared<Uri>(platform::hstring(u"https://docs.example/a.pdf")), file);
    EXPECT_EQ(download->GetResponseInformation(), nullptr);
    auto done = download->StartAsync().get();
    EXPECT_EQ(done, download);
    ASSERT_NE(download->GetResponseInformation(), nullptr);
    EXPECT_EQ(download->GetResponseInformation()->StatusCode(), 203u);
    EXPECT_EQ(readFile(local("d.pdf")), "%PDF-1.4 body");
    EXPECT_THROW(download->StartAsync(), platform::hresult_illegal_method_call);

    auto failing = downloader.CreateDownload(std::make_shared<Uri>(platform::hstring(u"https://nowhere.example/")), file);
    try {
        failing->StartAsync().get();
        ADD_FAILURE() << "a transport failure fails the download";
    } catch (const platform::hresult_error& e) {
        EXPECT_EQ(e.code(), hr(0x80072EE7));
        EXPECT_EQ(e.messageUtf8(), "no such host");
    }
    for (std::u16string bad : {u"ftp://x/a.pdf", u"file:///a.pdf"}) {
        EXPECT_THROW(downloader.CreateDownload(std::make_shared<Uri>(platform::hstring(bad)), file),
                     platform::hresult_invalid_argument);
    }
}

// The body goes into the file as it comes, with a report after each piece; the file is held
// while written (not read, not deleted); a cancel stops the transfer.
TEST_F(TemporaryFolderTest, DownloadsReportProgressHoldTheirFileAndStopWhenCanceled) {
    const std::string body(300 * 1024, 'x');
    platform::testing::setDownloadHandler([&](const std::string&) {
        return platform::testing::DownloadAnswer{200, body, S_OK, {}, body.size()};
    });
    auto file = folder()->CreateFileAsync(platform::hstring(u"d.pdf.part"), CreationCollisionOption::ReplaceExisting).get();
    BackgroundDownloader downloader;
    auto uri = std::make_shared<Uri>(platform::hstring(u"https://docs.example/d.pdf"));

    // A handler hears only the reports made once it is set: the first piece's write waits
    // until it is.
    auto firstWriteHeld = [] {
        for (int i = 0; i < 2000 && platform::testing::heldCallCount("DownloadOperation.write") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return platform::testing::heldCallCount("DownloadOperation.write") == 1;
    };
    platform::testing::holdCalls("DownloadOperation.write", 1);
    auto download = downloader.CreateDownload(uri, file);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    auto running = download->StartAsync();
    running.Progress([&](const DownloadOperation::StartOperation&, const std::shared_ptr<DownloadOperation>& d) {
        reports.emplace_back(d->Progress().BytesReceived, d->Progress().TotalBytesToReceive);
    });
    ASSERT_TRUE(firstWriteHeld());
    auto refusal = [](const std::function<void()>& attempt) {
        try {
            attempt();
        } catch (const platform::hresult_error& e) {
            return e.code();
        }
        return S_OK;
    };
    EXPECT_EQ(refusal([&] { file->OpenAsync(FileAccessMode::Read).get(); }), ERROR_SHARING_VIOLATION_HR);
    EXPECT_EQ(refusal([&] { file->DeleteAsync().get(); }), ERROR_SHARING_VIOLATION_HR);
    platform::testing::releaseHeldCalls("DownloadOperation.write");
    running.get();
    EXPECT_EQ(readFile(local("d.pdf.part")), body);
    ASSERT_EQ(reports.size(), 6u);  // the response, then five pieces
    EXPECT_EQ(reports.front(), std::make_pair(std::uint64_t(0), std::uint64_t(body.size())));
    EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t(body.size()), std::uint64_t(body.size())));
    EXPECT_EQ(download->Progress().Status, BackgroundTransferStatus::Completed);

    platform::testing::holdCalls("DownloadOperation.write", 1);
    auto stopped = downloader.CreateDownload(uri, file);
    auto stopping = stopped->StartAsync();
    stopping.Progress([](const DownloadOperation::StartOperation& operation, const std::shared_ptr<DownloadOperation>& d) {
        if (d->Progress().BytesReceived > 0) operation.Cancel();
    });
    ASSERT_TRUE(firstWriteHeld());
    platform::testing::releaseHeldCalls("DownloadOperation.write");
    EXPECT_THROW(stopping.get(), platform::hresult_canceled);
    // Ended only once the transfer stopped and let go of the file.
    EXPECT_EQ(stopped->Progress().Status, BackgroundTransferStatus::Canceled);
    EXPECT_LT(readFile(local("d.pdf.part")).size(), body.size()) << "the transfer went on";
    EXPECT_EQ(refusal([&] { file->OpenAsync(FileAccessMode::Read).get(); }), S_OK);
    // Nothing but the file itself was written in the folder.
    std::vector<std::string> names;
    GDir* dir = g_dir_open((root + "/TempState").c_str(), 0, nullptr);
    while (const char* name = dir ? g_dir_read_name(dir) : nullptr) names.emplace_back(name);
    if (dir) g_dir_close(dir);
    EXPECT_EQ(names, std::vector<std::string>{"d.pdf.part"});
}

TEST_F(TemporaryFolderTest, FilesAreRenamedAndDeletedInTheirFolder) {
    auto temp = folder();
    auto file = temp->CreateFileAsync(platform::hstring(u"a.part"), CreationCollisionOption::ReplaceExisting).get();
    writeFile(local("a.part"), "new");
    writeFile(local("a.pdf"), "old");
    EXPECT_THROW(file->RenameAsync(platform::hstring(u"a.pdf"), NameCollisionOption::FailIfExists).get(),
                 platform::hresult_error);
    file->RenameAsync(platform::hstring(u"a.pdf"), NameCollisionOption::ReplaceExisting).get();
    EXPECT_EQ(platform::toUtf8(file->Name().view()), "a.pdf");
    EXPECT_EQ(StorageFile::localPath(file->Path()), local("a.pdf"));
    EXPECT_EQ(readFile(local("a.pdf")), "new");
    EXPECT_FALSE(g_file_test(local("a.part").c_str(), G_FILE_TEST_EXISTS));
    for (std::u16string bad : {u"", u"..", u"x/y", u"x\\y"}) {
        EXPECT_THROW(file->RenameAsync(platform::hstring(bad), NameCollisionOption::ReplaceExisting),
                     platform::hresult_invalid_argument);
    }
    file->DeleteAsync().get();
    EXPECT_FALSE(g_file_test(local("a.pdf").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_THROW(file->DeleteAsync().get(), platform::hresult_error) << "deleted already";
}

TEST_F(TemporaryFolderTest, AFilesContentTypeFollowsItsNameNotTheAddressItWasAskedBy) {
    struct Case {
        const char16_t* name;
        std::string content, type;
    } cases[] = {
        {u"page.html", "<!doctype html><p>x</p>", "text/html"},
        {u"doc.pdf", "<!doctype html><script>alert(1)</script>", "application/pdf"},  // the name, not the bytes
        {u"notes", "<!doctype html><p>x</p>", "application/octet-stream"},           // never the bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto file = folder()->CreateFileAsync(platform::hstring(c.name), CreationCollisionOption::ReplaceExisting).get();
        writeFile(StorageFile::localPath(file->Path()), c.content);
        auto stream = file->OpenAsync(FileAccessMode::Read).get();
        auto* typed = dynamic_cast<Windows::Storage::Streams::IContentTypeProvider*>(stream.get());
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(platform::toUtf8(typed->ContentType().view()), c.type);
    }
}
