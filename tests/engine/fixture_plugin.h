// What the fixture plug-in saw, read back by the engine tests through Fixture_record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/d3d11.h"

struct FixtureRecord {
    bool loaded = false;
    bool unloaded = false;
    ID3D11Device* device = nullptr;   // what the registry gave at load
    bool deviceMadeTexture = false;   // a texture and its view could be made on it
    std::size_t exportCalls = 0;      // engine calls of the plug-in's exports
    std::size_t exportThreads = 0;    // distinct threads they ran on
    std::thread::id exportThread;     // the thread of the last one
    std::size_t renders = 0;          // render events that found an instance
    std::size_t renderThreads = 0;
    std::thread::id renderThread;
    std::size_t pendingDeposits = 0;  // deposits not yet redeemed
    std::size_t rendersOfDestroyed = 0;
};

using FixtureRecordFn = void (*)(FixtureRecord* out);
// Logs a line at each level and sends one message, `lines` times, from each of
// `threads` threads started together; returns when all have ended.
using FixtureChatterFn = void (*)(std::int32_t threads, std::int32_t lines);
// How the last of the fixture's typed exports (scrollAtPoint) was called.
using FixtureLastCallFn = const char* (*)();
