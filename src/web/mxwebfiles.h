#pragma once
// Writing the board's files the way the unit writes them: stores in place (the
// unit reads only their first bytes), texts replaced whole through a temporary file.
#include <string>

// Writes bytes at offset 0 of path (created with mode 0666), then fsync.
bool MxWebWriteInPlace(const std::string& path, const std::string& bytes);

// Replaces path by a file holding bytes, in one rename; the folder is made (0775)
// when missing.
bool MxWebReplaceFile(const std::string& path, const std::string& bytes);
