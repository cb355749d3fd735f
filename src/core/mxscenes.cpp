#include "qmxcomm.h"

// Placeholder until the store lands.
int QMxComm::SaveScene(int) { return -1; }
void QMxComm::LoadScene() {}
void QMxComm::LoadScene(int) {}
