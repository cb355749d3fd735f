#include "qmxcomm.h"

// Placeholder until the store lands.
int QMxComm::SaveSplice(int) { return -1; }
int QMxComm::LoadSplice(int) { return -1; }
