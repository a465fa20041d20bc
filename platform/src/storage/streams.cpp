#include "platform/storage/streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Windows::Storage::Streams {

using Foundation::AsyncCompletion;
using Foundation::IAsyncOperation;

namespace {

template <class T>
IAsyncOperation<T> completed(T value) {
    AsyncCompletion<T> c;
    c.complete(std::move(value));
    return c.operation();
}

std::span<std::uint8_t> writableBytes(const std::shared_ptr<IBuffer>& buffer) {
    auto* access = dynamic_cast<IBufferByteAccess*>(buffer.get());
    if (!access) throw platform::hresult_no_interface();
    BYTE* p = nullptr;
    platform::check_hresult(access->Buffer(&p));
    return {p, buffer->Capacity()};
}

}  // namespace

// ---------------------------------------------------------------------------
// Buffers

IBufferByteAccess::~IBufferByteAccess() = default;

IContentTypeProvider::~IContentTypeProvider() = default;

std::shared_ptr<Buffer> Buffer::fromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw platform::hresult_invalid_argument("a buffer holds at most 4 GiB");
    auto b = std::make_shared<Streams::Buffer>(static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(b->data(), bytes.data(), bytes.size());
    b->Length(static_cast<std::uint32_t>(bytes.size()));
    return b;
}

void BufferBase::Length(std::uint32_t value) {
    if (value > Capacity()) throw platform::hresult_invalid_argument("length above capacity");
    length_ = value;
}

HRESULT BufferBase::Buffer(BYTE** value) {
    if (!value) return E_POINTER;
    *value = bytes_.data();
    return S_OK;
}

std::span<const std::uint8_t> bufferBytes(const std::shared_ptr<IBuffer>& buffer) {
    if (!buffer) throw platform::hresult_invalid_argument("no buffer");
    auto all = writableBytes(buffer);
    return {all.data(), std::min<std::size_t>(buffer->Length(), all.size())};
}

// ---------------------------------------------------------------------------
// In-memory stream

struct InMemoryRandomAccessStream::Shared {
    std::mutex m;
    std::vector<std::uint8_t> bytes;

    std::uint32_t readAt(std::uint64_t position, std::span<std::uint8_t> out) {
        std::lock_guard l(m);
        if (position >= bytes.size()) return 0;
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(out.size(), bytes.size() - position));
        std::memcpy(out.data(), bytes.data() + position, n);
        return n;
    }
    void writeAt(std::uint64_t position, std::span<const std::uint8_t> in) {
        if (in.empty()) return;
        std::lock_guard l(m);
        if (position + in.size() > bytes.size()) bytes.resize(position + in.size());
        std::memcpy(bytes.data() + position, in.data(), in.size());
    }
};

namespace {

// A view over shared bytes with its own position: what GetInputStreamAt/GetOutputStreamAt give.
class PositionedStream final : public IInputStream, public IOutputStream {
public:
    PositionedStream(std::shared_ptr<InMemoryRandomAccessStream::Shared> shared, std::uint64_t position)
        : shared_(std::move(shared)), position_(position) {}

    IAsyncOperation<std::shared_ptr<IBuffer>> ReadAsync(std::shared_ptr<IBuffer> buffer, std::uint32_t count,
                                                        InputStreamOptions) override {
        if (!buffer || count > buffer->Capacity()) throw platform::hresult_invalid_argument("bad read buffer");
        std::lock_guard l(m_);
        auto n = shared_->readAt(position_, writableBytes(buffer).first(count));
        position_ += n;
        buffer->Length(n);
        return completed(std::move(buffer));
    }
    IAsyncOperation<std::uint32_t> WriteAsync(std::shared_ptr<IBuffer> buffer) override {
        auto bytes = bufferBytes(buffer);
        std::lock_guard l(m_);
        shared_->writeAt(position_, bytes);
        position_ += bytes.size();
        return completed(static_cast<std::uint32_t>(bytes.size()));
    }
    IAsyncOperation<bool> FlushAsync() override { return completed(true); }

private:
    std::shared_ptr<InMemoryRandomAccessStream::Shared> shared_;
    std::mutex m_;
    std::uint64_t position_;
};

}  // namespace

InMemoryRandomAccessStream::InMemoryRandomAccessStream() : shared_(std::make_shared<Shared>()) {
    platform::failurePoint("InMemoryRandomAccessStream.InMemoryRandomAccessStream");
}

InMemoryRandomAccessStream::InMemoryRandomAccessStream(std::shared_ptr<Shared> shared, std::uint64_t position)
    : shared_(std::move(shared)), position_(position) {}

IAsyncOperation<std::shared_ptr<IBuffer>> InMemoryRandomAccessStream::ReadAsync(std::shared_ptr<IBuffer> buffer,
                                                                               std::uint32_t count,
                                                                               InputStreamOptions) {
    if (!buffer || count > buffer->Capacity()) throw platform::hresult_invalid_argument("bad read buffer");
    std::lock_guard l(positionMutex_);
    auto n = shared_->readAt(position_, writableBytes(buffer).first(count));
    position_ += n;
    buffer->Length(n);
    return completed(std::move(buffer));
}

IAsyncOperation<std::uint32_t> InMemoryRandomAccessStream::WriteAsync(std::shared_ptr<IBuffer> buffer) {
    auto bytes = bufferBytes(buffer);
    write(bytes);
    return completed(static_cast<std::uint32_t>(bytes.size()));
}

IAsyncOperation<bool> InMemoryRandomAccessStream::FlushAsync() { return completed(true); }

void InMemoryRandomAccessStream::write(std::span<const std::uint8_t> bytes) {
    std::lock_guard l(positionMutex_);
    shared_->writeAt(position_, bytes);
    position_ += bytes.size();
}

std::vector<std::uint8_t> InMemoryRandomAccessStream::bytes() const {
    std::lock_guard l(shared_->m);
    return shared_->bytes;
}

std::uint64_t InMemoryRandomAccessStream::Size() const {
    std::lock_guard l(shared_->m);
    return shared_->bytes.size();
}

void InMemoryRandomAccessStream::Size(std::uint64_t value) {
    std::lock_guard l(shared_->m);
    shared_->bytes.resize(value);
}

std::uint64_t InMemoryRandomAccessStream::Position() const {
    std::lock_guard l(positionMutex_);
    return position_;
}

void InMemoryRandomAccessStream::Seek(std::uint64_t position) {
    std::lock_guard l(positionMutex_);
    position_ = position;
}

std::shared_ptr<IInputStream> InMemoryRandomAccessStream::GetInputStreamAt(std::uint64_t position) {
    return std::make_shared<PositionedStream>(shared_, position);
}

std::shared_ptr<IOutputStream> InMemoryRandomAccessStream::GetOutputStreamAt(std::uint64_t position) {
    return std::make_shared<PositionedStream>(shared_, position);
}

std::shared_ptr<IRandomAccessStream> InMemoryRandomAccessStream::CloneStream() {
    return std::shared_ptr<InMemoryRandomAccessStream>(new InMemoryRandomAccessStream(shared_, 0));
}

// ---------------------------------------------------------------------------
// Reader

DataReader::DataReader(std::shared_ptr<IInputStream> stream)
    : stream_(std::move(stream)), state_(std::make_shared<Loaded>()) {
    if (!stream_) throw platform::hresult_invalid_argument("no stream");
}

IAsyncOperation<std::uint32_t> DataReader::LoadAsync(std::uint32_t count) {
    AsyncCompletion<std::uint32_t> done;
    auto read = stream_->ReadAsync(std::make_shared<Streams::Buffer>(count), count, InputStreamOptions::None);
    // The loaded bytes live in shared state, so a reader released during a load is not touched.
    read.stateHandle()->onDone([state = state_, done, read] {
        try {
            auto bytes = bufferBytes(read.GetResults());
            {
                std::lock_guard l(state->m);
                state->loaded.insert(state->loaded.end(), bytes.begin(), bytes.end());
            }
            done.complete(static_cast<std::uint32_t>(bytes.size()));
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    return done.operation();
}

std::uint32_t DataReader::UnconsumedBufferLength() const {
    std::lock_guard l(state_->m);
    return static_cast<std::uint32_t>(state_->loaded.size() - state_->consumed);
}

std::uint8_t DataReader::ReadByte() {
    std::uint8_t b = 0;
    ReadBytes({&b, 1});
    return b;
}

void DataReader::ReadBytes(std::span<std::uint8_t> value) {
    auto& s = *state_;
    std::lock_guard l(s.m);
    if (s.loaded.size() - s.consumed < value.size()) throw platform::hresult_error(E_BOUNDS);
    if (!value.empty()) std::memcpy(value.data(), s.loaded.data() + s.consumed, value.size());
    s.consumed += value.size();
    if (s.consumed == s.loaded.size()) {
        s.loaded.clear();
        s.consumed = 0;
    }
}

std::shared_ptr<IBuffer> DataReader::ReadBuffer(std::uint32_t length) {
    auto buffer = std::make_shared<Streams::Buffer>(length);
    ReadBytes({buffer->data(), length});
    buffer->Length(length);
    return buffer;
}

IAsyncOperation<std::vector<std::uint8_t>> DataReader::readAllAsync(std::shared_ptr<IInputStream> stream) {
    if (!stream) throw platform::hresult_invalid_argument("no stream");
    struct Reading : std::enable_shared_from_this<Reading> {
        std::shared_ptr<IInputStream> stream;
        AsyncCompletion<std::vector<std::uint8_t>> done;
        std::vector<std::uint8_t> bytes;

        // Takes one read's outcome; false when the reading has ended.
        bool take(const IAsyncOperation<std::shared_ptr<IBuffer>>& read) {
            try {
                auto got = bufferBytes(read.GetResults());
                if (got.empty()) {
                    done.complete(std::move(bytes));
                    return false;
                }
                bytes.insert(bytes.end(), got.begin(), got.end());
                return true;
            } catch (...) {
                done.fail(std::current_exception());
                return false;
            }
        }
        // Reads in a loop while reads complete at once; waits for one that does not.
        void next() {
            constexpr std::uint32_t chunk = 64 * 1024;
            for (;;) {
                IAsyncOperation<std::shared_ptr<IBuffer>> read;
                try {
                    read = stream->ReadAsync(std::make_shared<Streams::Buffer>(chunk), chunk, InputStreamOptions::None);
                } catch (...) {
                    done.fail(std::current_exception());
                    return;
                }
                if (read.Status() == Foundation::AsyncStatus::Started) {
                    read.stateHandle()->onDone([self = shared_from_this(), read] {
                        if (self->take(read)) self->next();
                    });
                    return;
                }
                if (!take(read)) return;
            }
        }
    };
    auto r = std::make_shared<Reading>();
    r->stream = std::move(stream);
    r->next();
    return r->done.operation();
}

}  // namespace Windows::Storage::Streams
