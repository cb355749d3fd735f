#include "qmxcomm.h"

// Placeholder until the store lands.
void QMxComm::LoadCaption() {}
void QMxComm::SaveCaption() {}
