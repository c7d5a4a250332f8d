#pragma once

#include <cstdint>
#include <string>

#include "zavmeter/engine/TestEngine.h"
#include "zavmeter/ui/ResultsDisplay.h"

//! Tests a byte stream chunk by chunk with the meter's test objects and block run, and
//! applies the display's failure rules and meter after every chunk, so that the verdict
//! depends on the input alone.
class CStreamTester {
  public:
    static constexpr uint32_t kChunkBytes = 65536;
    static constexpr uint32_t kChunkWords = kChunkBytes / 4;

    //! `source` names the stream on the first line of the log ("stdin" or a file name).
    explicit CStreamTester(std::string source);

    //! Tests one whole chunk of kChunkWords little-endian words.
    void TestChunk(const uint32_t* words);

    uint64_t BytesTested() const { return m_nBytesTested; }
    bool IsFrozen() const { return m_display.IsFrozen(); }
    double Meter() const { return m_display.MeterShown(); }

    //! The 53 lines of the test log at `now`.
    std::string LogText(int64_t now);
    //! One JSON object with every published figure; numbers read back as the same doubles.
    std::string JsonText(int64_t now);

    const CTestEngine& Engine() const { return m_engine; }
    const CResultsDisplay& Display() const { return m_display; }

  private:
    CTestEngine m_engine;
    CResultsDisplay m_display;
    uint64_t m_nBytesTested = 0;
};
