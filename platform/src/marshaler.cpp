// Free-threaded marshaler: an aggregated object answering IMarshal for its outer object.
#include <atomic>

#include "platform/base.h"

namespace platform {

namespace {

class FreeThreadedMarshaler final : public IUnknown {
public:
    explicit FreeThreadedMarshaler(IUnknown* outer) : outer_(outer), marshal_(this) {}

    // The inner (non-delegating) unknown.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IUnknown::iid) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IMarshal::iid) {
            *object = static_cast<IMarshal*>(&marshal_);
            outer_->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG Release() override {
        ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

private:
    ~FreeThreadedMarshaler() = default;

    struct Marshal final : IMarshal {
        explicit Marshal(FreeThreadedMarshaler* owner) : owner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** object) override {
            return owner->outer_->QueryInterface(riid, object);
        }
        ULONG AddRef() override { return owner->outer_->AddRef(); }
        ULONG Release() override { return owner->outer_->Release(); }
        HRESULT GetUnmarshalClass(REFIID, void*, ULONG, void*, ULONG, GUID*) override { return E_NOTIMPL; }
        HRESULT GetMarshalSizeMax(REFIID, void*, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }
        HRESULT MarshalInterface(void*, REFIID, void*, ULONG, void*, ULONG) override { return E_NOTIMPL; }
        HRESULT UnmarshalInterface(void*, REFIID, void**) override { return E_NOTIMPL; }
        HRESULT ReleaseMarshalData(void*) override { return E_NOTIMPL; }
        HRESULT DisconnectObject(ULONG) override { return S_OK; }
        FreeThreadedMarshaler* owner;
    };

    std::atomic<ULONG> refs_{1};
    IUnknown* outer_;  // not counted: the outer object owns us
    Marshal marshal_;
};

}  // namespace

}  // namespace platform

extern "C" HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshal) {
    if (!marshal) return E_POINTER;
    *marshal = nullptr;
    if (!outer) return E_INVALIDARG;
    HRESULT h = platform::injectedFailure("CoCreateFreeThreadedMarshaler");
    if (FAILED(h)) return h;
    try {
        *marshal = new platform::FreeThreadedMarshaler(outer);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
