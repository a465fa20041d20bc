/*
 * Implements the weak-reference block's own counting and its resolution to the object. The block's
 * IUnknown counts weak references and deletes the block when the last one goes. Resolve raises the
 * object's strong count only while it is above zero, queries the wanted interface, then drops that
 * extra reference.
 */
#include "WeakReference.h"

namespace TavlinWebViewRuntimeComponent::implementation {

HRESULT WeakReference::QueryInterface(REFIID riid, void** object) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IUnknown::iid && riid != IWeakReference::iid) return E_NOINTERFACE;
    *object = static_cast<IWeakReference*>(this);
    AddRef();
    return S_OK;
}

ULONG WeakReference::AddRef() noexcept { return weak_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG WeakReference::Release() noexcept {
    ULONG left = weak_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT WeakReference::Resolve(REFIID riid, IInspectable** object) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Take a strong reference only while the object still has one: a count that
    // reached zero never rises again.
    ULONG count = strong_.load(std::memory_order_relaxed);
    do {
        // A null result with S_OK tells the caller the object is gone.
        if (count == 0) return S_OK;
    } while (!strong_.compare_exchange_weak(count, count + 1, std::memory_order_acquire, std::memory_order_relaxed));
    HRESULT result = target_->QueryInterface(riid, reinterpret_cast<void**>(object));
    // This drops the reference the compare-exchange took; QueryInterface added its own on success.
    target_->Release();
    return result;
}

}  // namespace TavlinWebViewRuntimeComponent::implementation
