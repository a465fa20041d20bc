// Values the graphics stack reads from the executable's exports; no code of the
// application reads them.
#include <cstdint>

#define APP_DATA_EXPORT __attribute__((visibility("default"), used))

extern "C" {
// The Direct3D 12 runtime: the version of its SDK the application carries, and its folder.
APP_DATA_EXPORT extern const std::uint32_t D3D12SDKVersion = 611;
APP_DATA_EXPORT const char* D3D12SDKPath = ".\\D3D12\\";
// Graphics drivers: run on the high-performance graphics processor.
APP_DATA_EXPORT extern const std::uint32_t NvOptimusEnablement = 1;
APP_DATA_EXPORT extern const std::uint32_t AmdPowerXpressRequestHighPerformance = 1;
}
