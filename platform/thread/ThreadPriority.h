#pragma once

//! Thread priorities relative to the process. Raising a priority needs privileges that an
//! ordinary user lacks; a refused change leaves the priority as it was and is no error.
enum class ThreadPriority { BelowNormal, Normal, AboveNormal };

//! Sets the calling thread's priority; returns false when the system refused.
bool SetCurrentThreadPriority(ThreadPriority priority);
