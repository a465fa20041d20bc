// The URL-moniker session options: process-wide settings of the system's web
// stack. The only option is the user agent every web view sends.
#pragma once

#include <cstdint>

#include "platform/abi.h"

constexpr std::uint32_t URLMON_OPTION_USERAGENT = 0x10000001;

extern "C" {

// Sets the option from `length` bytes (the user agent: 8-bit text, no NUL needed).
// E_INVALIDARG for an unknown option, a non-zero reserved argument or a null buffer
// with a non-zero length.
PLATFORM_API HRESULT UrlMkSetSessionOption(std::uint32_t option, void* buffer, std::uint32_t length,
                                           std::uint32_t reserved);

// Copies the option with its terminating NUL into the buffer and stores the length
// that needs (NUL included) in *lengthOut. E_OUTOFMEMORY, with the buffer untouched,
// when it is too small.
PLATFORM_API HRESULT UrlMkGetSessionOption(std::uint32_t option, void* buffer, std::uint32_t length,
                                           std::uint32_t* lengthOut, std::uint32_t reserved);

}  // extern "C"
