#pragma once
// The picture-set and language folders named in the block (acImages, acLanguage)
// become parts of paths ("./images/<name>/...", "./help/<name>/..."). Any process
// on the board may write the block, so a name is used only as a plain folder name.
#include <QString>
#include <cstddef>

// The name in the text field (at most size-1 bytes, Latin-1), or fallback when it
// is empty or not a plain folder name (holds a '/' or a '\\', or is "." or "..").
QString MxFolderName(const char* field, size_t size, const char* fallback);
