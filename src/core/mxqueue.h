#pragma once
// Message layout of both queues: the size argument of msgsnd/msgrcv is 516, the
// bytes after the type.
#include "mxconfig.h"

struct MxQueueMessage {
    long type;
    int32_t length;
    unsigned char data[MX_MSG_DATA];
};
constexpr int MX_MSG_BODY = int(sizeof(int32_t)) + MX_MSG_DATA;
static_assert(MX_MSG_BODY == 516, "queue body");
