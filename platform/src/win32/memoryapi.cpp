#include "platform/win32/memoryapi.h"

#include <sys/mman.h>

#include <mutex>
#include <map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define PLATFORM_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define PLATFORM_LSAN 1
#endif
#endif

namespace {

constexpr std::size_t kPage = 4096;

// The reservations, by start: their sizes. Pages are committed and decommitted only
// inside them.
std::mutex reservationsMutex;
std::map<std::uintptr_t, std::size_t>& reservations() {
    static auto* map = new std::map<std::uintptr_t, std::size_t>();
    return *map;
}

bool insideReservation(const void* address, std::size_t size) {
    auto start = reinterpret_cast<std::uintptr_t>(address);
    std::lock_guard lock(reservationsMutex);
    auto it = reservations().upper_bound(start);
    if (it == reservations().begin()) return false;
    --it;
    return start - it->first <= it->second && size <= it->second - (start - it->first);
}

bool pageAligned(const void* address, std::size_t size) {
    return reinterpret_cast<std::uintptr_t>(address) % kPage == 0 && size % kPage == 0 && size > 0;
}

void* fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

}  // namespace

extern "C" {

void* VirtualAlloc(void* address, std::size_t size, DWORD allocationType, DWORD protect) {
    if (size == 0 || (allocationType & ~(MEM_COMMIT | MEM_RESERVE)) || !(allocationType & (MEM_COMMIT | MEM_RESERVE)))
        return fail(ERROR_INVALID_PARAMETER);
    if (protect != PAGE_READWRITE && !(protect == PAGE_NOACCESS && allocationType == MEM_RESERVE))
        return fail(ERROR_INVALID_PARAMETER);
    size = (size + kPage - 1) / kPage * kPage;
    if (allocationType & MEM_RESERVE) {
        if (address) return fail(ERROR_INVALID_PARAMETER);  // only "anywhere" is served
        int prot = (allocationType & MEM_COMMIT) ? PROT_READ | PROT_WRITE : PROT_NONE;
        void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return fail(ERROR_NOT_ENOUGH_MEMORY);
        {
            std::lock_guard lock(reservationsMutex);
            reservations()[reinterpret_cast<std::uintptr_t>(p)] = size;
        }
#ifdef PLATFORM_LSAN
        // Objects placed here point into the heap: the leak checker must look here too.
        __lsan_register_root_region(p, size);
#endif
        return p;
    }
    if (!address || reinterpret_cast<std::uintptr_t>(address) % kPage != 0) return fail(ERROR_INVALID_PARAMETER);
    if (!insideReservation(address, size)) return fail(ERROR_INVALID_ADDRESS);
    if (mprotect(address, size, PROT_READ | PROT_WRITE) != 0) return fail(ERROR_INVALID_ADDRESS);
    return address;
}

BOOL VirtualFree(void* address, std::size_t size, DWORD freeType) {
    if (freeType == MEM_DECOMMIT) {
        if (!pageAligned(address, size)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (!insideReservation(address, size)) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return 0;
        }
        // Fresh inaccessible pages in the same place: the old ones are given back.
        if (mmap(address, size, PROT_NONE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) ==
            MAP_FAILED) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return 0;
        }
        return 1;
    }
    if (freeType == MEM_RELEASE && size == 0) {
        std::size_t reserved = 0;
        {
            std::lock_guard lock(reservationsMutex);
            auto it = reservations().find(reinterpret_cast<std::uintptr_t>(address));
            if (it != reservations().end()) {
                reserved = it->second;
                reservations().erase(it);
            }
        }
        if (reserved == 0) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return 0;
        }
#ifdef PLATFORM_LSAN
        __lsan_unregister_root_region(address, reserved);
#endif
        munmap(address, reserved);
        return 1;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

}  // extern "C"
