#pragma once
// Every absolute path of the board goes through MxBoardPath: on the board the root
// is empty and the path is used as it stands; on a PC MX_ROOT names a folder that
// holds the stand-ins (pseudo-terminals, record files, the stores).

#include <string>

// The board root, read once from MX_ROOT (empty when unset or empty).
const std::string& MxBoardRoot();

// Root + absolute path. Relative paths ("./images/...") are returned unchanged.
std::string MxBoardPath(const char* path);

// Overrides the root for the rest of the process (tests that run in-process).
void MxSetBoardRoot(const std::string& root);

// In-process replacement for "rm <file>.*": removes the files of file's folder whose
// names are file's name, a dot and at least one more character. No shell involved.
void MxRemoveSuffixed(const char* file);

// In-process "sync".
void MxSync();
