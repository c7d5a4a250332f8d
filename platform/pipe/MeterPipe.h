#pragma once

#include <string>

//! The meter's named pipe: a FIFO called ZAVmeter, mode 0600, in the user's runtime folder
//! ($XDG_RUNTIME_DIR, else a private folder /tmp/zavmeter-UID of mode 0700). Any program of
//! the user that opens it for writing feeds the meter.
//!
//! One meter owns the pipe at a time: the owner holds an exclusive flock(2) on the lock
//! file ZAVmeter.lock beside the FIFO for as long as the object lives. The kernel drops the
//! lock when its holder ends, however it ends, so a FIFO left behind by a crashed meter is
//! simply taken over by the next one.
class CMeterPipe {
  public:
    static constexpr const char* kName = "ZAVmeter";

    //! The pipe in `folder`; by default the user's runtime folder (see above).
    explicit CMeterPipe(std::string folder = DefaultFolder());
    CMeterPipe(const CMeterPipe&) = delete;
    CMeterPipe& operator=(const CMeterPipe&) = delete;
    //! Gives up the ownership; the FIFO stays, so that writers waiting in open(2) connect
    //! to the next meter.
    ~CMeterPipe();

    //! $XDG_RUNTIME_DIR when it names a directory, else /tmp/zavmeter-UID.
    static std::string DefaultFolder();

    const std::string& Folder() const { return m_strFolder; }
    //! Full path of the FIFO.
    const std::string& Path() const { return m_strPath; }
    bool Owned() const { return m_nLockFd >= 0; }

    //! Takes the ownership (once; later calls only check the FIFO) and makes sure that a
    //! FIFO of this user with mode 0600 is in place, creating the private folder and the
    //! FIFO where they are missing. False, with a message, when another live meter owns the
    //! pipe, the folder is not private to this user, or the name is taken by something that
    //! is not this user's FIFO.
    bool Claim(std::string& error);
    //! Puts a fresh FIFO in place of the current one (owner only). A writer still attached
    //! to the old FIFO is cut off: its writes fail with EPIPE from now on, instead of
    //! feeding the next reader.
    bool Renew(std::string& error);
    //! Opens the read end without blocking (owner only); -1 with a message on failure.
    int OpenReadEnd(std::string& error) const;

  private:
    bool PrepareFolder(std::string& error) const;
    bool TakeLock(std::string& error);
    bool EnsureFifo(std::string& error) const;

    std::string m_strFolder;
    std::string m_strPath;
    int m_nLockFd = -1;
};
