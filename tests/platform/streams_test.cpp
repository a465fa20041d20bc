#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/storage/streams.h"

using namespace Windows::Storage::Streams;

namespace {
std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }
std::string textOf(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }
}  // namespace

TEST(InMemoryStream, ReadsWritesSeeksAndSharesBytesWithItsViews) {
    auto stream = std::make_shared<InMemoryRandomAccessStream>();
    EXPECT_EQ(stream->WriteAsync(Buffer::fromBytes(bytesOf("hello world"))).get(), 11u);
    EXPECT_EQ(stream->Position(), 11u);
    stream->Seek(6);
    auto buffer = stream->ReadAsync(std::make_shared<Buffer>(16), 16, InputStreamOptions::None).get();
    EXPECT_EQ(textOf(bufferBytes(buffer)), "world") << "a read stops at the end";
    EXPECT_EQ(bufferBytes(stream->ReadAsync(buffer, 16, InputStreamOptions::None).get()).size(), 0u);

    auto clone = stream->CloneStream();
    auto tail = stream->GetOutputStreamAt(5);
    tail->WriteAsync(Buffer::fromBytes(bytesOf(", there"))).get();
    EXPECT_EQ(clone->Position(), 0u);
    auto all = DataReader::readAllAsync(clone).get();
    EXPECT_EQ(std::string(all.begin(), all.end()), "hello, there") << "clones share the bytes";

    stream->Size(2);
    EXPECT_EQ(textOf(stream->bytes()), "he");
    stream->Seek(4);
    stream->write(bytesOf("!"));
    EXPECT_EQ(stream->bytes(), (std::vector<std::uint8_t>{'h', 'e', 0, 0, '!'})) << "a gap fills with zero bytes";
    EXPECT_THROW(stream->ReadAsync(std::make_shared<Buffer>(2), 3, InputStreamOptions::None), platform::hresult_invalid_argument);
}

TEST(InMemoryStream, DataReaderTakesWhatWasLoaded) {
    auto stream = std::make_shared<InMemoryRandomAccessStream>();
    stream->write(bytesOf("abcdef"));
    auto reader = std::make_shared<DataReader>(stream->GetInputStreamAt(1));
    EXPECT_EQ(reader->LoadAsync(3).get(), 3u);
    EXPECT_EQ(reader->ReadByte(), 'b');
    EXPECT_EQ(reader->UnconsumedBufferLength(), 2u);
    std::uint8_t three[3];
    EXPECT_THROW(reader->ReadBytes(three), platform::hresult_error) << "only two are loaded";
    EXPECT_EQ(reader->LoadAsync(10).get(), 2u);
    reader->ReadBytes(three);
    EXPECT_EQ(std::string(three, three + 3), "cde");
    EXPECT_EQ(textOf(bufferBytes(reader->ReadBuffer(1))), "f");
    EXPECT_EQ(reader->LoadAsync(10).get(), 0u);
}
