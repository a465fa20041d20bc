// Windows.Storage.Streams: buffers, input and output streams, the in-memory
// random-access stream and a reader over an input stream. Streams may be used
// from any thread; one stream's operations are serialised internally.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/async.h"
#include "platform/base.h"
#include "platform/object.h"

namespace Windows::Storage::Streams {

// A block of bytes with a capacity and a used length.
class PLATFORM_API IBuffer : public platform::Object {
public:
    virtual std::uint32_t Capacity() const = 0;
    virtual std::uint32_t Length() const = 0;
    // Raises E_INVALIDARG for a length above the capacity.
    virtual void Length(std::uint32_t value) = 0;
};

// Direct access to a buffer's bytes (the first Capacity() bytes are valid).
class PLATFORM_API IBufferByteAccess {
public:
    virtual ~IBufferByteAccess();
    virtual HRESULT Buffer(BYTE** value) = 0;
};

// Bytes owned by a buffer object, with byte access (a base, because a class named
// Buffer cannot have the access member of that name).
class PLATFORM_API BufferBase : public IBuffer, public IBufferByteAccess {
public:
    explicit BufferBase(std::uint32_t capacity) : bytes_(capacity) {}

    std::uint32_t Capacity() const override { return static_cast<std::uint32_t>(bytes_.size()); }
    std::uint32_t Length() const override { return length_; }
    void Length(std::uint32_t value) override;
    HRESULT Buffer(BYTE** value) override;

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    // The used bytes.
    std::span<const std::uint8_t> bytes() const noexcept { return {bytes_.data(), length_}; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t length_ = 0;
};

// The platform's buffer: owns its bytes.
class PLATFORM_API Buffer final : public BufferBase {
public:
    explicit Buffer(std::uint32_t capacity) : BufferBase(capacity) {}
    // A buffer holding a copy of the bytes, its length their count.
    static std::shared_ptr<Streams::Buffer> fromBytes(std::span<const std::uint8_t> bytes);
};

// The used bytes of any buffer (through its byte access). Raises E_INVALIDARG for null,
// E_NOINTERFACE for a buffer without byte access.
PLATFORM_API std::span<const std::uint8_t> bufferBytes(const std::shared_ptr<IBuffer>& buffer);

enum class InputStreamOptions : std::uint32_t { None = 0, Partial = 1, ReadAhead = 2 };

class PLATFORM_API IInputStream : public virtual platform::Object {
public:
    // Reads up to `count` bytes into `buffer` (from its start); the result is the buffer
    // holding what was read, empty at the end of the stream.
    virtual Foundation::IAsyncOperation<std::shared_ptr<IBuffer>> ReadAsync(std::shared_ptr<IBuffer> buffer,
                                                                           std::uint32_t count,
                                                                           InputStreamOptions options) = 0;
};

class PLATFORM_API IOutputStream : public virtual platform::Object {
public:
    // Writes the buffer's used bytes; the result is how many were written.
    virtual Foundation::IAsyncOperation<std::uint32_t> WriteAsync(std::shared_ptr<IBuffer> buffer) = 0;
    virtual Foundation::IAsyncOperation<bool> FlushAsync() = 0;
};

class PLATFORM_API IRandomAccessStream : public IInputStream, public IOutputStream {
public:
    virtual std::uint64_t Size() const = 0;
    // Truncates or extends (with zero bytes).
    virtual void Size(std::uint64_t value) = 0;
    virtual std::uint64_t Position() const = 0;
    // A position past the end is allowed; the next write fills the gap with zero bytes.
    virtual void Seek(std::uint64_t position) = 0;
    virtual bool CanRead() const = 0;
    virtual bool CanWrite() const = 0;
    // Streams over the same bytes with their own positions.
    virtual std::shared_ptr<IInputStream> GetInputStreamAt(std::uint64_t position) = 0;
    virtual std::shared_ptr<IOutputStream> GetOutputStreamAt(std::uint64_t position) = 0;
    virtual std::shared_ptr<IRandomAccessStream> CloneStream() = 0;
};

// What a stream holds, as a MIME type text ("text/html").
class PLATFORM_API IContentTypeProvider {
public:
    virtual ~IContentTypeProvider();
    virtual platform::hstring ContentType() const = 0;
};

// A growable random-access stream in memory. Clones and the streams from
// GetInputStreamAt/GetOutputStreamAt share its bytes.
class PLATFORM_API InMemoryRandomAccessStream : public IRandomAccessStream {
public:
    InMemoryRandomAccessStream();

    Foundation::IAsyncOperation<std::shared_ptr<IBuffer>> ReadAsync(std::shared_ptr<IBuffer> buffer, std::uint32_t count,
                                                                   InputStreamOptions options) override;
    Foundation::IAsyncOperation<std::uint32_t> WriteAsync(std::shared_ptr<IBuffer> buffer) override;
    Foundation::IAsyncOperation<bool> FlushAsync() override;
    std::uint64_t Size() const override;
    void Size(std::uint64_t value) override;
    std::uint64_t Position() const override;
    void Seek(std::uint64_t position) override;
    bool CanRead() const override { return true; }
    bool CanWrite() const override { return true; }
    std::shared_ptr<IInputStream> GetInputStreamAt(std::uint64_t position) override;
    std::shared_ptr<IOutputStream> GetOutputStreamAt(std::uint64_t position) override;
    std::shared_ptr<IRandomAccessStream> CloneStream() override;

    // Stand-in conveniences: write at the position and advance it; a copy of all bytes.
    void write(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> bytes() const;

    struct Shared;  // the bytes, shared by clones

private:
    explicit InMemoryRandomAccessStream(std::shared_ptr<Shared> shared, std::uint64_t position);
    std::shared_ptr<Shared> shared_;
    mutable std::mutex positionMutex_;
    std::uint64_t position_ = 0;
};

// Reads what an input stream holds: LoadAsync fills the reader's own buffer, the
// Read members take from it.
class PLATFORM_API DataReader : public platform::Object {
public:
    explicit DataReader(std::shared_ptr<IInputStream> stream);
    // Loads up to `count` more bytes; the result is how many came (0 at the end).
    Foundation::IAsyncOperation<std::uint32_t> LoadAsync(std::uint32_t count);
    std::uint32_t UnconsumedBufferLength() const;
    // Raises E_BOUNDS when fewer bytes are loaded than asked for.
    std::uint8_t ReadByte();
    void ReadBytes(std::span<std::uint8_t> value);
    std::shared_ptr<IBuffer> ReadBuffer(std::uint32_t length);

    // Every byte left in the stream, read on the completing thread.
    static Foundation::IAsyncOperation<std::vector<std::uint8_t>> readAllAsync(std::shared_ptr<IInputStream> stream);

private:
    struct Loaded {
        std::mutex m;
        std::vector<std::uint8_t> loaded;
        std::size_t consumed = 0;
    };
    std::shared_ptr<IInputStream> stream_;
    std::shared_ptr<Loaded> state_;
};

}  // namespace Windows::Storage::Streams
