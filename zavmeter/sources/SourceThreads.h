#pragma once

#include <cstdint>

class CTestEngine;

// The meter's two producers of a run. Each is the body of the engine's producer thread: it
// resets the run, opens its source, attaches it and delivers chunk after chunk until the run
// is stopped or the source fails or ends (see CTestEngine::Start(std::function)).

//! Producer for the ZAV device: the generator object of the device library, created through
//! the component object model, read chunk after chunk.
uint32_t DeviceSourceThread(CTestEngine& engine);
//! Producer for an external generator: reads the pipe engine.m_hPipe until its writer closes
//! it or the run is stopped, then closes it.
uint32_t PipeSourceThread(CTestEngine& engine);

namespace zav::sources {

//! Starts a run of the meter (a run still in place is stopped first): its producer thread runs
//! PipeSourceThread when engine.m_hPipe holds a connected pipe, DeviceSourceThread otherwise.
void Start(CTestEngine& engine);

}  // namespace zav::sources
