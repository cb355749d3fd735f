#include "mxwebfiles.h"

#include "platform/mxfile.h"
#include "platform/mxos.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

bool MxWebSyncFolder(const std::string& folder)
{
    const int fd = MxOsOpen(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = MxOsFsync(fd) == 0;
    return MxOsClose(fd) == 0 && ok;
}

bool MxWebWriteInPlace(const std::string& path, const std::string& bytes)
{
    if (MxFileWriteInPlace(path.c_str(), bytes.data(), bytes.size()) != int(bytes.size())) return false;
    // A file just made is a new name in its folder.
    return MxWebSyncFolder(MxFileDir(path));
}

bool MxWebReplaceFile(const std::string& path, const std::string& bytes)
{
    const std::string folder = MxFileDir(path);
    if (MxOsMkdir(folder.c_str(), 0775) != 0 && errno != EEXIST) return false;
    // A FIFO or device in the file's place is taken away rather than written into:
    // the text is replaced whole, so nothing of the old entry is needed, and the
    // name holds a regular file again afterwards.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode) &&
        MxOsUnlink(path.c_str()) != 0)
        return false;
    // The writer flushes the file, renames it over the old one and syncs the folder.
    MxFileWriter w;
    return w.Begin(path.c_str(), 0666) && w.Write(bytes.data(), bytes.size()) && w.Commit();
}

bool MxWebRemoveFile(const std::string& path)
{
    if (MxOsUnlink(path.c_str()) != 0 && errno != ENOENT) return false;
    return MxWebSyncFolder(MxFileDir(path));
}

int MxWebRemoveStaleTemps(const std::string& folder)
{
    static const char* const kWritten[] = {"splice", "scene", "mxweb-restore"};
    const int removed = MxFileRemoveStaleTemps(folder.c_str(), kWritten, 3);
    if (removed > 0) MxWebSyncFolder(folder);
    return removed;
}
