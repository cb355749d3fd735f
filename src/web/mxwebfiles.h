#pragma once
// Writing the board's files the way the unit writes them, through its platform
// layer (platform/mxfile.h): stores in place (the unit reads only their first
// bytes), texts replaced whole through a temporary file and one rename, every
// folder synced after a new name in it, and a FIFO or device in a file's place
// never waited on.
#include <string>

// Kept for callers that still look for it: the temporary files are now the
// platform layer's "<name>.tmp-<pid>-<n>" (MxWebRemoveStaleTemps removes them).
constexpr char kMxWebTempMark[] = ".mxweb-";

// Writes bytes at offset 0 of path (created with mode 0666 less the umask), then
// flushes the file and its folder; false without writing when path is not a
// regular file.
bool MxWebWriteInPlace(const std::string& path, const std::string& bytes);

// Replaces path by a file holding bytes, in one rename, then syncs the folder; the
// folder is made (0775) when missing. A file that was there keeps its mode and
// owner; a link there keeps pointing at the file it names, which is replaced; a
// FIFO or device there is removed first.
bool MxWebReplaceFile(const std::string& path, const std::string& bytes);

// Removes path (gone already is fine) and syncs its folder.
bool MxWebRemoveFile(const std::string& path);

// fsync of a folder, so that a rename or a new name in it lasts.
bool MxWebSyncFolder(const std::string& folder);

// Removes the temporary files that a killed mxweb left in folder (those of the
// files it writes: splice texts and lists, scenes, its restore journal), never one
// of a process still running. Returns how many.
int MxWebRemoveStaleTemps(const std::string& folder);
