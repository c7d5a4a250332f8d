#pragma once

// Writing a whole file in one atomic replacement: the content goes to a new, uniquely named
// file beside the target, which is then renamed over the target. A reader sees the old file
// or the new one, never a part of either; a failure leaves the target as it was. The target
// is replaced, not written through: a symbolic link there becomes a regular file, and other
// hard links keep the old content.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zav::file {

//! How CAtomicFile writes its file.
struct AtomicFileOptions {
    //! Syncs the new file before the rename and its folder after it, so that the new content
    //! survives a crash of the machine once the write has returned.
    bool durable = true;
    //! Gives the new file the permission bits of the file it replaces, when that (after links)
    //! is a regular file.
    bool keepMode = true;
    //! The permission bits of a file that keeps no mode, exactly; unset, they are those open()
    //! gives a new file: 0666 less the process's umask.
    std::optional<mode_t> newMode;
};

//! The step of a write that failed.
enum class AtomicFileStep {
    None,    //!< nothing failed
    Create,  //!< creating the temporary file beside the target
    Write,   //!< giving it its mode or writing the content
    Sync,    //!< syncing it (durable writes only)
    Close,   //!< closing it
    Rename,  //!< renaming it over the target
};

//! One atomic replacement of the file `target`. The temporary file "<target>.tmp.XXXXXX" is
//! removed when the replacement fails or is never made.
class CAtomicFile {
  public:
    explicit CAtomicFile(std::string target, AtomicFileOptions options = {});
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    //! Replaces the target by `content`; false when a step fails (see FailedStep and Error).
    //! Call it once.
    bool Write(std::string_view content);

    const std::string& Target() const { return m_target; }
    //! The name of the temporary file, for messages: the last name tried when none could be
    //! created. It has gone again unless the write succeeded.
    const std::string& TempPath() const { return m_tempPath; }
    AtomicFileStep FailedStep() const { return m_step; }
    //! The error number of the call that failed; 0 when nothing failed.
    int Error() const { return m_error; }
    //! The text of Error(), as strerror gives it.
    std::string ErrorText() const;

  private:
    bool Fail(AtomicFileStep step, int error);
    bool Create(mode_t createMode);
    bool WriteContent(std::string_view content, std::optional<mode_t> mode);
    bool Finish();
    void SyncFolder() const;

    std::string m_target;
    AtomicFileOptions m_options;
    std::string m_tempPath;
    int m_fd = -1;
    bool m_bCreated = false;  //!< the temporary file is ours to remove
    bool m_bRenamed = false;
    AtomicFileStep m_step = AtomicFileStep::None;
    int m_error = 0;
};

}  // namespace zav::file
