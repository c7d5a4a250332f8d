#include "tools/zavfirmware/CountingCheck.h"

#include <algorithm>

#include "platform/d2xx/SimulatedFirmware.h"

namespace {

constexpr uint64_t kPeriod = uint64_t{1} << 34;  // the stream repeats when the counter wraps

uint64_t LittleEndian(const uint8_t* bytes, std::size_t count) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value |= uint64_t{bytes[i]} << (8 * i);
    }
    return value;
}

// The start of a stretch of `size` bytes whose position is `alignment` modulo 4, when there
// is one (else some start to be refuted). Its first whole counter begins at offset
// o = (4 - alignment) % 4; the o bytes before it are the top bytes of the counter before.
uint64_t StartAt(unsigned alignment, const uint8_t* head, std::size_t size) {
    const std::size_t o = (4 - alignment) % 4;
    if (size <= o) {
        // Every byte lies in the counter before the first whole one.
        return (LittleEndian(head, size) << (8 * alignment)) * 4 + alignment;
    }
    const std::size_t known = std::min<std::size_t>(size - o, 4);
    const uint64_t low = LittleEndian(head + o, known);
    uint64_t counter = low;
    if (known < 4 && o > 0) {
        // A short stretch: the counter ends in `low`, and the one before it has the top
        // bytes `high`. Take the smallest counter after those top bytes that ends in `low`.
        const uint64_t after = (LittleEndian(head, o) << (8 * alignment)) + 1;
        const uint64_t mask = (uint64_t{1} << (8 * known)) - 1;
        counter = (after + ((low - after) & mask)) & 0xFFFFFFFFu;
    }
    return (counter * 4 + kPeriod - o) % kPeriod;
}

}  // namespace

void CCountingCheck::Start() {
    for (unsigned alignment = 0; alignment < 4; ++alignment) {
        for (std::size_t size = 1; size <= m_headSize; ++size) {
            const uint64_t first = StartAt(alignment, m_head.data(), size);
            const bool known = std::any_of(m_candidates.begin(), m_candidates.end(),
                                           [&](const Candidate& c) { return c.first == first; });
            if (!known) {
                m_candidates.push_back(Candidate{first});
            }
        }
    }
    m_started = true;
    Check(m_head.data(), m_headSize, 0);
}

void CCountingCheck::Check(const uint8_t* bytes, std::size_t count, uint64_t offset) {
    for (Candidate& c : m_candidates) {
        for (std::size_t i = 0; c.inOrder && i < count; ++i) {
            const uint8_t expected = zav::d2xx::CountingStreamByte(c.first + offset + i);
            if (bytes[i] != expected) {
                c = Candidate{c.first, false, offset + i, expected, bytes[i]};
            }
        }
    }
}

void CCountingCheck::Add(const uint8_t* bytes, std::size_t count) {
    if (!m_started) {
        const std::size_t n = std::min(count, kHead - m_headSize);
        std::copy_n(bytes, n, m_head.begin() + static_cast<std::ptrdiff_t>(m_headSize));
        m_headSize += n;
        m_total += n;
        bytes += n;
        count -= n;
        if (m_headSize < kHead) {
            return;
        }
        Start();
    }
    Check(bytes, count, m_total);
    m_total += count;
}

CCountingCheck::Verdict CCountingCheck::Finish() {
    if (m_total == 0) {
        return {};
    }
    if (!m_started) {
        Start();
    }
    // In order by any start, or else the start that explains the longest run of bytes.
    const Candidate* best = &m_candidates[0];
    for (const Candidate& c : m_candidates) {
        if (c.inOrder) {
            return {m_total, true, c.first};
        }
        if (c.badOffset > best->badOffset) {
            best = &c;
        }
    }
    return {m_total, false, best->first, best->badOffset, best->expected, best->found};
}
