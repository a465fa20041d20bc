// Task memory: blocks handed across the ABI, freed by whoever receives them.
#include <cstdlib>

#include "platform/base.h"

extern "C" {

void* CoTaskMemAlloc(std::size_t size) {
    if (FAILED(platform::injectedFailure("CoTaskMemAlloc"))) return nullptr;
    return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void* block) { std::free(block); }

}  // extern "C"
