#include "core/InstanceMemory.h"

#include <cstdint>
#include <mutex>
#include <new>

#include "platform/win32/memoryapi.h"

namespace websurface {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kReservation = std::size_t(16) << 20;  // address space taken at a time

std::size_t wholePages(std::size_t size) { return (size + kPage - 1) / kPage * kPage; }

std::mutex memoryMutex;
char* reserved = nullptr;  // the newest reservation; earlier ones are used up
std::size_t used = 0;

}  // namespace

void* allocateInstanceMemory(std::size_t size) {
    const std::size_t pages = wholePages(size == 0 ? 1 : size);
    if (pages > kReservation) throw std::bad_alloc();
    std::lock_guard lock(memoryMutex);
    if (!reserved || kReservation - used < pages) {
        void* fresh = VirtualAlloc(nullptr, kReservation, MEM_RESERVE, PAGE_NOACCESS);
        if (!fresh) throw std::bad_alloc();
        reserved = static_cast<char*>(fresh);
        used = 0;
    }
    void* memory = VirtualAlloc(reserved + used, pages, MEM_COMMIT, PAGE_READWRITE);
    if (!memory) throw std::bad_alloc();
    used += pages;
    return memory;
}

void releaseInstanceMemory(void* memory, std::size_t size) noexcept {
    if (memory) VirtualFree(memory, wholePages(size == 0 ? 1 : size), MEM_DECOMMIT);
}

}  // namespace websurface
