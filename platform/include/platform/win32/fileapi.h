// Win32 file reading: open, size, read and close a file by path. Paths are in the
// platform's form (backslashes, an optional drive prefix) or relative to the
// process's current directory.
#pragma once

#include <cstdint>

#include "platform/abi.h"

using DWORD = std::uint32_t;
using HANDLE = void*;

union LARGE_INTEGER {
    std::int64_t QuadPart;
};

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD OPEN_EXISTING = 3;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_READ_FAULT = 30;

extern "C" {

// Opens an existing file for reading (the only access and disposition this stand-in
// serves; others fail with ERROR_INVALID_PARAMETER). INVALID_HANDLE_VALUE on failure,
// with the reason in GetLastError. Failure point "CreateFile2".
PLATFORM_API HANDLE CreateFile2(const char16_t* fileName, DWORD desiredAccess, DWORD shareMode,
                                DWORD creationDisposition, void* createExParams);
// Failure point "GetFileSizeEx".
PLATFORM_API BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
// Reads up to `toRead` bytes from the file's position; `overlapped` must be null.
// Failure point "ReadFile".
PLATFORM_API BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
PLATFORM_API BOOL CloseHandle(HANDLE object);
// The calling thread's last error.
PLATFORM_API DWORD GetLastError();
PLATFORM_API void SetLastError(DWORD error);

}  // extern "C"
