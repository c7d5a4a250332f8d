#include "zavmeter/sources/SourceThreads.h"

#include "zavmeter/engine/TestEngine.h"

namespace zav::sources {

void Start(CTestEngine& engine) {
    // The choice is made now, from the pipe as it stands when the run starts.
    if (engine.m_hPipe >= 0) {
        engine.Start([&engine] { return PipeSourceThread(engine); });
    } else {
        engine.Start([&engine] { return DeviceSourceThread(engine); });
    }
}

}  // namespace zav::sources
