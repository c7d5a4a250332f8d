#pragma once

// Checks that bytes are one contiguous stretch of the counting stream (pattern=counting:
// stream byte i is byte i mod 4 of the 32-bit little-endian counter i / 4), starting at
// any stream position. The bytes come in pieces of any size, so files of any length and
// pipes are checked without holding them.
//
// The first byte out of order ends the longest beginning of the bytes that is a stretch of
// the stream: every start position that explains the first seven bytes or fewer is tried.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class CCountingCheck {
  public:
    struct Verdict {
        uint64_t bytes = 0;  //!< bytes checked
        bool inOrder = false;
        //! The stream position of the first byte (below 2^34, where the counter wraps), by
        //! the start that explains the longest beginning when they are out of order.
        uint64_t first = 0;
        uint64_t badOffset = 0;  //!< the offset of the first byte out of order
        uint8_t expected = 0;
        uint8_t found = 0;
    };

    void Add(const uint8_t* bytes, std::size_t count);
    Verdict Finish();

  private:
    //! The first bytes hold a whole counter at each of the four alignments: a start that
    //! explains them is one of those the head gives.
    static constexpr std::size_t kHead = 7;

    //! A start position that explains the bytes so far, or the first byte it does not.
    struct Candidate {
        uint64_t first = 0;
        bool inOrder = true;
        uint64_t badOffset = 0;
        uint8_t expected = 0;
        uint8_t found = 0;
    };

    //! The starts that explain each beginning of the head, at each alignment.
    void Start();
    void Check(const uint8_t* bytes, std::size_t count, uint64_t offset);

    std::array<uint8_t, kHead> m_head{};
    std::size_t m_headSize = 0;
    bool m_started = false;
    std::vector<Candidate> m_candidates;
    uint64_t m_total = 0;
};
