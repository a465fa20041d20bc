// Win32 virtual memory: reserve address space, commit pages in it and decommit them
// again. A decommitted range stays reserved, so nothing else is ever placed there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/abi.h"
#include "platform/win32/fileapi.h"

constexpr DWORD MEM_COMMIT = 0x00001000;
constexpr DWORD MEM_RESERVE = 0x00002000;
constexpr DWORD MEM_DECOMMIT = 0x00004000;
constexpr DWORD MEM_RELEASE = 0x00008000;

constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READWRITE = 0x04;

constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;

extern "C" {

// MEM_RESERVE (with a null address: anywhere), MEM_COMMIT of pages inside a reserved
// range (their content starts as zero bytes), or both at once. Only PAGE_READWRITE and,
// for a bare reservation, PAGE_NOACCESS are served. Null on failure, with the reason in
// GetLastError.
PLATFORM_API void* VirtualAlloc(void* address, std::size_t size, DWORD allocationType, DWORD protect);
// MEM_DECOMMIT of pages (their memory goes back to the system, the range stays reserved
// and any access to it faults), or MEM_RELEASE of a whole reservation (size 0).
PLATFORM_API BOOL VirtualFree(void* address, std::size_t size, DWORD freeType);

}  // extern "C"
