#!/usr/bin/python3
"""Sends raw bytes to the matrix board through the command queue and prints what
the board answers on the reply queue within a second.

    matrix_queue.py HEXBYTES     e.g. matrix_queue.py eb90000700000000
"""
import struct
import sys
import time

import sysv_ipc

DATA = 512

commands = sysv_ipc.MessageQueue(1)  # to the matrix port
replies = sysv_ipc.MessageQueue(2)   # from the matrix port

payload = bytes.fromhex(sys.argv[1])
for start in range(0, len(payload), DATA):
    chunk = payload[start:start + DATA]
    # body: int32 length, then 512 data bytes (the bytes beyond length are ignored)
    commands.send(struct.pack("<i", len(chunk)) + chunk.ljust(DATA, b"\0"), type=1)

deadline = time.monotonic() + 1.0
answer = b""
while time.monotonic() < deadline:
    try:
        body, _type = replies.receive(block=False)
    except sysv_ipc.BusyError:
        time.sleep(0.01)
        continue
    (length,) = struct.unpack_from("<i", body)
    answer += body[4:4 + length]
print(answer.hex())
