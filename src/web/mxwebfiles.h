#pragma once
// Writing the board's files the way the unit writes them: stores in place (the
// unit reads only their first bytes), texts replaced whole through a temporary file.
#include <string>

// In the name of every temporary file mxweb writes ("splice.txt.mxweb-Ab12Cd").
constexpr char kMxWebTempMark[] = ".mxweb-";

// Writes bytes at offset 0 of path (created with mode 0666), then fsync of the file
// and its folder; false without writing when path is not a regular file.
bool MxWebWriteInPlace(const std::string& path, const std::string& bytes);

// Replaces path by a file holding bytes, in one rename, then syncs the folder; the
// folder is made (0775) when missing.
bool MxWebReplaceFile(const std::string& path, const std::string& bytes);

// Removes path (gone already is fine) and syncs its folder.
bool MxWebRemoveFile(const std::string& path);

// fsync of a folder, so that a rename or a new name in it lasts.
bool MxWebSyncFolder(const std::string& folder);
