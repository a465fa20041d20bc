// Files by path: only regular files of real file systems, whichever way a path leads to
// them; their content read as it is asked for, on threads of their own.
#include <gtest/gtest.h>
#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/storage/storage_file.h"
#include "platform/system/threading.h"
#include "platform/testing/failures.h"

using namespace Windows::Storage;
using Windows::Storage::Streams::Buffer;
using Windows::Storage::Streams::DataReader;
using Windows::Storage::Streams::InputStreamOptions;

namespace {

constexpr auto kPatience = std::chrono::seconds(20);  // only ever reached when something is broken

platform::hstring text(const std::string& s) { return platform::hstring(platform::toUtf16(s)); }

// The file's content by path, or the code of the error that refused it.
struct Outcome {
    std::optional<std::string> content;
    HRESULT code = S_OK;
};

Outcome open(const std::string& path) {
    try {
        auto file = StorageFile::GetFileFromPathAsync(text(path)).get();
        auto stream = file->OpenAsync(FileAccessMode::Read).get();
        auto bytes = DataReader::readAllAsync(stream).get();
        return {std::string(bytes.begin(), bytes.end())};
    } catch (const platform::hresult_error& e) {
        return {std::nullopt, e.code()};
    }
}

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

template <class F>
bool waitUntil(F done) {
    auto end = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class StorageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/platform-files-XXXXXX";
        root = g_mkdtemp(pattern);
        std::ofstream(root + "/a.html") << "<p>a</p>";
    }
    void TearDown() override {
        platform::testing::releaseHeldCalls("StorageFile.read");
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string root;
};

}  // namespace

TEST_F(StorageFileTest, OnlyFilesOfRealFileSystemsWhicheverWayThePathGoes) {
    const std::string name = root.substr(root.rfind('/') + 1);
    int held = ::open((root + "/a.html").c_str(), O_RDONLY | O_CLOEXEC);  // /proc/self/fd/N leads to it
    ASSERT_GE(held, 0);
    const std::string viaFd = "/proc/self/fd/" + std::to_string(held);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
    for (auto [link, target] : {std::pair<std::string, std::string>{"to-a", "a.html"},
                                {"around", "../" + name + "/sub/../a.html"},
                                {"to-fd", viaFd},
                                {"to-proc", "/proc"},
                                {"to-status", "/proc/self/status"},
                                {"to-root-of-1", "/proc/1/root"},
                                {"loop", "loop"}})
        ASSERT_EQ(symlink(target.c_str(), (root + "/" + link).c_str()), 0);
    const std::string a = "<p>a</p>";
    const struct {
        std::string path;
        Outcome expected;
    } cases[] = {
        {root + "/a.html", {a}},
        {root + "/sub/../a.html", {a}},
        {"C:" + root + "/a.html", {a}},
        {root + "/to-a", {a}},
        {root + "/around", {a}},
        // Pseudo file systems, by their type: every folder on the way counts, and every link.
        {viaFd, {std::nullopt, E_ACCESSDENIED}},
        {root + "/to-fd", {std::nullopt, E_ACCESSDENIED}},
        {root + "/to-proc/self/environ", {std::nullopt, E_ACCESSDENIED}},
        {root + "/to-status", {std::nullopt, E_ACCESSDENIED}},
        {root + "/to-root-of-1" + root + "/a.html", {std::nullopt, E_ACCESSDENIED}},
        {"/proc/self/root" + root + "/a.html", {std::nullopt, E_ACCESSDENIED}},
        {"/proc/self/cwd/../../" + root + "/a.html", {std::nullopt, E_ACCESSDENIED}},
        {"/sys/kernel/uevent_seqnum", {std::nullopt, E_ACCESSDENIED}},
        {"/dev/null", {std::nullopt, E_ACCESSDENIED}},
        {"/dev/shm/../../" + root + "/a.html", {std::nullopt, E_ACCESSDENIED}},
        // No regular file.
        {root + "/sub", {std::nullopt, E_INVALIDARG}},
        {root + "/fifo", {std::nullopt, ERROR_FILE_NOT_FOUND_HR}},
        {root + "/missing", {std::nullopt, ERROR_FILE_NOT_FOUND_HR}},
        {root + "/a.html/x", {std::nullopt, ERROR_FILE_NOT_FOUND_HR}},
        {root + "/loop", {std::nullopt, ERROR_FILE_NOT_FOUND_HR}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome got = open(c.path);
        EXPECT_EQ(got.content, c.expected.content);
        EXPECT_EQ(got.code, c.expected.code);
    }
    close(held);
}

// As the platform shares files: a file a download writes is not opened, and one that is
// open is not deleted.
TEST_F(StorageFileTest, AFileBeingWrittenIsNotReadAndAnOpenOneIsNotDeleted) {
    const std::string part = root + "/d.pdf.part";
    std::ofstream(part) << "%PDF-1.4 half";
    int writer = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    auto file = StorageFile::GetFileFromPathAsync(text(part)).get();  // it is there
    EXPECT_EQ(open(part).code, ERROR_SHARING_VIOLATION_HR);
    try {
        file->DeleteAsync().get();
        ADD_FAILURE() << "deleted while written";
    } catch (const platform::hresult_error& e) {
        EXPECT_EQ(e.code(), ERROR_SHARING_VIOLATION_HR);
    }
    close(writer);
    auto stream = file->OpenAsync(FileAccessMode::Read).get();
    EXPECT_THROW(file->DeleteAsync().get(), platform::hresult_error) << "open for reading";
    stream = nullptr;
    file->DeleteAsync().get();
    EXPECT_FALSE(g_file_test(part.c_str(), G_FILE_TEST_EXISTS));
}

// A writer that has closed its file can leave its lock behind for a moment: a process
// started meanwhile holds a copy of the descriptor until it runs its program. The file is
// deleted once that copy goes.
TEST_F(StorageFileTest, AFileIsDeletedOnceALockLeftByAStartingProcessGoes) {
    const std::string part = root + "/e.pdf.part";
    std::ofstream(part) << "%PDF-1.4 half";
    int writer = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    const pid_t starting = fork();
    ASSERT_GE(starting, 0);
    if (starting == 0) {
        usleep(150 * 1000);  // as long as a loaded machine may take to start a program
        _exit(0);
    }
    close(writer);
    auto file = StorageFile::GetFileFromPathAsync(text(part)).get();
    EXPECT_NO_THROW(file->DeleteAsync().get());
    EXPECT_FALSE(g_file_test(part.c_str(), G_FILE_TEST_EXISTS));
    waitpid(starting, nullptr, 0);
}

// A 10 GB file (sparse: it takes no disk) is opened at once and read a piece at a time:
// memory does not follow its size.
TEST_F(StorageFileTest, ContentIsReadAsItIsAskedFor) {
    const std::string big = root + "/big.bin";
    constexpr std::uint64_t kSize = 10ull << 30;
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
    ASSERT_EQ(pwrite(fd, "end", 3, static_cast<off_t>(kSize - 3)), 3);
    close(fd);
    const std::size_t before = residentBytes();
    auto stream = StorageFile::GetFileFromPathAsync(text(big)).get()->OpenAsync(FileAccessMode::Read).get();
    EXPECT_EQ(stream->Size(), kSize);
    constexpr std::uint32_t kPiece = 1 << 20;
    for (int i = 0; i < 64; ++i) {
        auto read = stream->ReadAsync(std::make_shared<Buffer>(kPiece), kPiece, InputStreamOptions::None).get();
        ASSERT_EQ(read->Length(), kPiece);
    }
    EXPECT_EQ(stream->Position(), 64u * kPiece);
    stream->Seek(kSize - 3);
    auto tail = stream->ReadAsync(std::make_shared<Buffer>(16), 16, InputStreamOptions::None).get();
    auto bytes = Windows::Storage::Streams::bufferBytes(tail);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "end");
    EXPECT_LT(residentBytes(), before + (256u << 20)) << "the file's content stays where it is";
}

// Reads that never come back (a file system that hangs) hold file threads only: the
// thread pool, and other files, go on.
TEST_F(StorageFileTest, ReadsThatDoNotComeBackStarveNeitherThePoolNorOtherFiles) {
    std::ofstream(root + "/b.html") << "<p>b</p>";
    auto stuck = StorageFile::GetFileFromPathAsync(text(root + "/a.html")).get();
    const int hanging = static_cast<int>(2 * platform::threading::poolThreadCount());
    platform::testing::holdCalls("StorageFile.read", hanging);
    std::vector<Windows::Foundation::IAsyncOperation<std::shared_ptr<Streams::IBuffer>>> reads;
    for (int i = 0; i < hanging; ++i) {
        auto stream = stuck->OpenAsync(FileAccessMode::Read).get();
        reads.push_back(stream->ReadAsync(std::make_shared<Buffer>(64), 64, InputStreamOptions::None));
    }
    ASSERT_TRUE(waitUntil([&] { return platform::testing::heldCallCount("StorageFile.read") == hanging; }));

    bool ran = false;
    Windows::System::Threading::ThreadPool::RunAsync([&](const auto&) { ran = true; }).get();
    EXPECT_TRUE(ran);
    EXPECT_EQ(open(root + "/b.html").content, std::optional<std::string>("<p>b</p>"));

    platform::testing::releaseHeldCalls("StorageFile.read");
    for (auto& read : reads) EXPECT_EQ(read.get()->Length(), 8u);
}
