// What the component's objects share: reference counting with weak references,
// the interfaces every object answers (IUnknown, IInspectable, its default
// interface, IAgileObject, IMarshal through the free-threaded marshaler,
// IWeakReferenceSource), the IInspectable methods and the module count.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "TavlinWebViewRuntimeComponent/JavaScriptBridge.h"
#include "WeakReference.h"
#include "module.h"
#include "platform/abi.h"

namespace TavlinWebViewRuntimeComponent::implementation {

template <class Derived, class DefaultInterface>
class AgileObject : public DefaultInterface, public IAgileObject, public IWeakReferenceSource {
public:
    HRESULT QueryInterface(REFIID riid, void** object) noexcept override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IUnknown::iid) {
            *object = identity();
        } else if (riid == IInspectable::iid || riid == DefaultInterface::iid) {
            *object = static_cast<DefaultInterface*>(this);
        } else if (riid == IAgileObject::iid) {
            *object = static_cast<IAgileObject*>(this);
        } else if (riid == IWeakReferenceSource::iid) {
            *object = static_cast<IWeakReferenceSource*>(this);
        } else if (riid == IMarshal::iid) {
            return queryMarshal(object);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    // Loads are acquire so that a block seen through references_ is seen complete.
    ULONG AddRef() noexcept override {
        std::uintptr_t value = references_.load(std::memory_order_acquire);
        for (;;) {
            if (value & weakTag) return blockOf(value)->addStrong();
            if (references_.compare_exchange_weak(value, value + countUnit, std::memory_order_acquire))
                return static_cast<ULONG>((value + countUnit) >> 1);
        }
    }

    ULONG Release() noexcept override {
        std::uintptr_t value = references_.load(std::memory_order_acquire);
        for (;;) {
            if (value & weakTag) {
                ULONG left = blockOf(value)->releaseStrong();
                if (left == 0) delete static_cast<Derived*>(this);
                return left;
            }
            if (references_.compare_exchange_weak(value, value - countUnit, std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
                ULONG left = static_cast<ULONG>((value - countUnit) >> 1);
                if (left == 0) delete static_cast<Derived*>(this);
                return left;
            }
        }
    }

    HRESULT GetIids(ULONG* iidCount, GUID** iids) noexcept override {
        if (!iidCount || !iids) return E_POINTER;
        *iidCount = 0;
        *iids = nullptr;
        auto* array = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
        if (!array) return E_OUTOFMEMORY;
        array[0] = DefaultInterface::iid;
        *iidCount = 1;
        *iids = array;
        return S_OK;
    }

    // The bridge and its factory both report the class's name.
    HRESULT GetRuntimeClassName(HSTRING* className) noexcept override {
        if (!className) return E_POINTER;
        return WindowsCreateString(JavaScriptBridgeClassName.data(),
                                   static_cast<UINT32>(JavaScriptBridgeClassName.size()), className);
    }

    HRESULT GetTrustLevel(TrustLevel* trustLevel) noexcept override {
        if (!trustLevel) return E_POINTER;
        *trustLevel = BaseTrust;
        return S_OK;
    }

    HRESULT GetWeakReference(IWeakReference** weakReference) noexcept override {
        if (!weakReference) return E_POINTER;
        *weakReference = nullptr;
        std::uintptr_t value = references_.load(std::memory_order_acquire);
        WeakReference* block = nullptr;
        if (!(value & weakTag)) {
            // Move the strong count into a new block. Another thread may change the
            // count meanwhile, or install its own block first.
            auto* made = new (std::nothrow) WeakReference(static_cast<DefaultInterface*>(this),
                                                          static_cast<ULONG>(value >> 1));
            if (!made) return E_OUTOFMEMORY;
            for (;;) {
                auto tagged = reinterpret_cast<std::uintptr_t>(made) | weakTag;
                if (references_.compare_exchange_weak(value, tagged, std::memory_order_acq_rel,
                                                      std::memory_order_acquire)) {
                    block = made;  // its first reference is this object's
                    break;
                }
                if (value & weakTag) {
                    made->Release();
                    break;
                }
                made->setStrong(static_cast<ULONG>(value >> 1));
            }
        }
        if (!block) block = blockOf(value);
        block->AddRef();
        *weakReference = block;
        return S_OK;
    }

protected:
    AgileObject() noexcept = default;

    virtual ~AgileObject() {
        std::uintptr_t value = references_.load(std::memory_order_relaxed);
        if (value & weakTag) blockOf(value)->Release();
        if (IUnknown* marshaler = marshaler_.load(std::memory_order_acquire)) marshaler->Release();
    }

private:
    // references_ holds the strong count shifted left by one, or, once a weak
    // reference exists, the address of the block holding it, tagged in bit 0.
    static constexpr std::uintptr_t weakTag = 1;
    static constexpr std::uintptr_t countUnit = 2;
    static_assert(alignof(WeakReference) > weakTag);

    static WeakReference* blockOf(std::uintptr_t value) noexcept {
        return reinterpret_cast<WeakReference*>(value & ~weakTag);
    }

    IUnknown* identity() noexcept { return static_cast<IUnknown*>(static_cast<DefaultInterface*>(this)); }

    // The free-threaded marshaler, aggregated on first demand.
    HRESULT queryMarshal(void** object) noexcept {
        IUnknown* marshaler = marshaler_.load(std::memory_order_acquire);
        if (!marshaler) {
            IUnknown* made = nullptr;
            HRESULT result = CoCreateFreeThreadedMarshaler(identity(), &made);
            if (FAILED(result)) return result;
            if (marshaler_.compare_exchange_strong(marshaler, made, std::memory_order_acq_rel,
                                                   std::memory_order_acquire))
                marshaler = made;
            else
                made->Release();
        }
        return marshaler->QueryInterface(IMarshal::iid, object);
    }

    ModuleObject counted_;
    std::atomic<std::uintptr_t> references_{countUnit};  // one reference at creation
    std::atomic<IUnknown*> marshaler_{nullptr};
};

}  // namespace TavlinWebViewRuntimeComponent::implementation
