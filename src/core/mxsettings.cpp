#include "qmxcomm.h"

// Placeholder until the store lands.
void QMxComm::LoadConfig() {}
void QMxComm::SaveConfig() {}
