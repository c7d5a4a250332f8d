#pragma once

// Test helper: a window for the engine that queues what the engine's threads post, for a
// "window thread" of the test to take, and records the message boxes they show.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread/Event.h"
#include "zavmeter/engine/EngineWindow.h"

//! Only a failing test waits this long.
inline constexpr auto kPatience = std::chrono::seconds(10);

class FakeWindow : public IEngineWindow {
  public:
    void PostEngineMessage(uint32_t message) override {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(message);
            m_history.push_back(message);
        }
        m_cv.notify_all();
    }

    // The next message, or 0 when none came in time.
    uint32_t Take() {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, kPatience, [this] { return !m_queue.empty(); })) {
            return 0;
        }
        const uint32_t message = m_queue.front();
        m_queue.pop_front();
        return message;
    }

    bool WaitFor(uint32_t message) {
        for (uint32_t m = Take(); m != 0; m = Take()) {
            if (m == message) {
                return true;
            }
        }
        return false;
    }

    //! A message box: recorded; it counts as closed by the user at once, unless the test
    //! holds boxes open, when it stays until the stop ends the wait.
    void ShowMessageBox(const std::string& text, const CEvent& stop) override {
        {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back(text);
            m_history.push_back(kMessageBox);
        }
        m_boxShown.Set();
        if (m_bHoldBoxes) {
            while (!stop.Wait(kPatience)) {
            }
        }
    }

    //! What stands in History() for a message box.
    static constexpr uint32_t kMessageBox = 0xB0B;
    bool m_bHoldBoxes = false;
    CEvent m_boxShown;

    std::vector<std::string> Boxes() const {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }

    std::vector<uint32_t> History() const {
        std::lock_guard lock(m_mutex);
        return m_history;
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<uint32_t> m_queue;
    std::vector<uint32_t> m_history;
    std::vector<std::string> m_boxes;
};
