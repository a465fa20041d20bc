// The weak-reference block of a component object. Made when a weak reference is
// first asked for; from then on it holds the object's strong count, so that it can
// tell whether the object still lives after the object itself is gone.
#pragma once

#include <atomic>

#include "module.h"
#include "platform/abi.h"

namespace TavlinWebViewRuntimeComponent::implementation {

class WeakReference final : public IWeakReference {
public:
    // `target`: the object, not counted; `strongCount`: its strong count now.
    WeakReference(IInspectable* target, ULONG strongCount) noexcept : strong_(strongCount), target_(target) {}

    // IUnknown of the block itself counts weak references.
    HRESULT QueryInterface(REFIID riid, void** object) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    // A new reference to the object's interface `riid`, or null once the object is gone.
    HRESULT Resolve(REFIID riid, IInspectable** object) noexcept override;

    // The object's strong count, used by the object once the block is installed.
    ULONG addStrong() noexcept { return strong_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG releaseStrong() noexcept { return strong_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    // Before the block is installed only: the count it takes over.
    void setStrong(ULONG count) noexcept { strong_.store(count, std::memory_order_relaxed); }

private:
    ~WeakReference() = default;

    ModuleObject counted_;
    std::atomic<ULONG> weak_{1};
    std::atomic<ULONG> strong_;
    IInspectable* target_;
};

}  // namespace TavlinWebViewRuntimeComponent::implementation
