#pragma once

//! Keeps the system awake while it lives: a logind inhibitor lock on "sleep" in mode
//! "block", taken over the system bus. Without a system bus or without logind it holds
//! nothing, quietly: the program works as before, only the system may sleep.
class CSleepInhibitor {
  public:
    //! Asks logind for the lock; `who` and `why` are what logind lists for it. Waits at most
    //! a second for the answer.
    CSleepInhibitor(const char* who, const char* why);
    CSleepInhibitor(const CSleepInhibitor&) = delete;
    CSleepInhibitor& operator=(const CSleepInhibitor&) = delete;
    //! Releases the lock.
    ~CSleepInhibitor();

    bool Held() const { return m_fd >= 0; }

  private:
    int m_fd = -1;  // the lock: logind drops it when the last copy of this descriptor closes
};
