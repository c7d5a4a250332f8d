#pragma once

#include <string>

struct stat;

//! The meter's named pipe: a FIFO called ZAVmeter, mode 0600, in the user's runtime folder
//! ($XDG_RUNTIME_DIR, else a private folder /tmp/zavmeter-UID of mode 0700). Any program of
//! the user that opens it for writing feeds the meter.
//!
//! One meter owns the pipe at a time: the owner holds an exclusive flock(2) on the lock
//! file ZAVmeter.lock beside the FIFO for as long as the object lives. The kernel drops the
//! lock when its holder ends, however it ends, so a FIFO left behind by a crashed meter is
//! simply taken over by the next one.
//!
//! A FIFO with a read end open lets every writer in, so each run gets a FIFO of its own:
//! as soon as the first writer is seen (by its first bytes), the owner renames a new FIFO
//! into place (Renew) while it still holds the old one open. The writer of the run stays on
//! the old FIFO, whose name is gone; writers that come later wait in open(2) on the new one
//! until the owner opens its read end for the next run. Writers that opened the old FIFO
//! before its first bytes were seen cannot be told apart from the first: they share its run.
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
    //! FIFO where they are missing. A regular file of this user that has taken the FIFO's
    //! name (left by a writer that ran while there was no FIFO) is replaced by the FIFO, and
    //! `notice` (when given) says so. False, with a message that names the file and the
    //! cause, when another live meter owns the pipe (then Busy()), the folder is not private
    //! to this user, or the name is taken by something else: a folder, a symbolic link,
    //! another kind of file, or a file of another user.
    bool Claim(std::string& error, std::string* notice = nullptr);
    //! True when the last Claim failed only because another running meter owns the pipe.
    bool Busy() const { return m_bBusy; }
    //! Puts a fresh FIFO in place of the current one (owner only), while `readEnd` holds the
    //! current one open: no writer can then be waiting in open(2) on it, so none is left
    //! waiting on a FIFO that has lost its name. Writers attached to the old FIFO stay
    //! attached to `readEnd`, and get EPIPE once it is closed; later writers wait on the
    //! new FIFO until its read end opens. False, with a message, when `readEnd` is not a read
    //! end of the FIFO that has the name, or the new FIFO cannot be made.
    bool Renew(int readEnd, std::string& error) const;
    //! Opens the read end without blocking (owner only); -1 with a message on failure.
    int OpenReadEnd(std::string& error) const;

  private:
    bool PrepareFolder(std::string& error) const;
    bool TakeLock(std::string& error);
    bool EnsureFifo(std::string& error, std::string* notice) const;
    bool RemoveStaleFile(const struct stat& st, std::string& error, std::string* notice) const;

    std::string m_strFolder;
    std::string m_strPath;
    int m_nLockFd = -1;
    bool m_bBusy = false;
};
