#pragma once
// Whole-file reads and writes of the unit's files (paths already under the board
// root). Every file is opened without blocking and used only when it is a regular
// file: a FIFO or a device in a file's place is refused instead of hanging the
// caller. Reads and in-place writes say so in one line ("can't use <path>: not a
// regular file"); replacing writes leave the line to their caller ("can't write
// file <path>").

#include <cstddef>
#include <string>

constexpr int MX_FILE_NOT_REGULAR = -2;  // there, but not a regular file (said)
constexpr int MX_FILE_READ_FAILED = -3;  // opened, but the read failed

// Reads up to len bytes in one read. Returns the bytes read, -1 when the file
// cannot be opened (errno), MX_FILE_NOT_REGULAR or MX_FILE_READ_FAILED.
int MxFileRead(const char* path, void* data, size_t len);

// Reads the whole file, at most maxBytes (more counts as a failure). False when it
// is missing, not regular (said), larger, or unreadable.
bool MxFileReadAll(const char* path, std::string* out, size_t maxBytes);

// Writes len bytes at offset 0 without truncating (creating the file with mode
// 0666), then flushes it to the device. Returns len, -1 (errno) or
// MX_FILE_NOT_REGULAR. For device-like files (sysfs) where a replace is no use.
int MxFileWriteInPlace(const char* path, const void* data, size_t len);

// Replaces the file with len bytes (and, with keepTail, the old bytes beyond len,
// so that a longer old file keeps its tail): written beside it, flushed, renamed
// over it. A failure at any step leaves the old file (or none) as it was and
// returns -1 (errno) or MX_FILE_NOT_REGULAR; success returns len. A file that was
// there keeps its mode and owner; a new one gets newMode (less the umask). A
// symbolic link stays: the file it names is replaced.
int MxFileReplace(const char* path, const void* data, size_t len, bool keepTail, unsigned newMode = 0666);

// A file replaced as a whole: the new content is written to a temporary file beside
// it, flushed, and renamed over it by Commit. Until then (and after any failure)
// the old file stands as it was; a writer dropped without Commit removes its
// temporary file.
class MxFileWriter {
public:
    MxFileWriter() = default;
    ~MxFileWriter() { Abort(); }
    MxFileWriter(const MxFileWriter&) = delete;
    MxFileWriter& operator=(const MxFileWriter&) = delete;

    // False (errno) when the temporary file cannot be made, or when something
    // other than a regular file stands at path (said, errno EINVAL).
    bool Begin(const char* path, unsigned newMode = 0666);
    bool Write(const void* data, size_t len);
    bool Commit();
    void Abort();

private:
    std::string m_path;
    std::string m_temp;
    int m_fd = -1;
    bool m_ok = false;
};

// Copies src over dst in 1024-byte blocks through an MxFileWriter (dst's mode and
// owner kept, newMode for a new one). With createSrc an absent src is created empty
// first. Returns the bytes copied, -1 (errno) or MX_FILE_NOT_REGULAR.
int MxFileCopy(const char* src, const char* dst, bool createSrc, unsigned newMode);

// Makes a new file (there must be none) with len bytes, not flushed: a scratch copy
// that is flushed later, if kept. Returns len or -1 (errno).
int MxFileWriteNew(const char* path, const void* data, size_t len);

// Gives to the mode and owner of from (when it exists), as far as allowed.
void MxFileTakeModeAndOwner(const char* to, const char* from);

// The name of a temporary file of ours beside path: "<path>.tmp-<pid>-<n>".
std::string MxFileTempName(const std::string& path);
// Removes "<name>.tmp-<pid>-<n>" files left in dir by a process that was killed
// while writing (a name that starts with one of prefixes, of a process that no
// longer runs). Returns how many.
int MxFileRemoveStaleTemps(const char* dir, const char* const* prefixes, int count);

// The directory of path (for its flush after a rename).
std::string MxFileDir(const std::string& path);
// Flushes a directory so that a rename in it is durable (best effort).
void MxFileSyncDir(const std::string& dir);

// "can't use <path>: not a regular file\n" on standard output.
void MxFileSayNotRegular(const char* path);
