#!/usr/bin/python3
"""Prints the switcher's routing from the shared block; with two numbers, routes.

    routing.py               list every output with its input and captions
    routing.py INPUT OUTPUT  route INPUT (1-based, 0 = none) to OUTPUT (1-based)
"""
import struct
import sys

import sysv_ipc

ROUTE_MAP = 69545
CAPTION_INPUT = 1961
CAPTION_OUTPUT = 34729
NONE = 0xFFFF

block = sysv_ipc.SharedMemory(1)  # attach the unit's block; never create or clear it


def int32(offset):
    return struct.unpack("<i", block.read(4, offset))[0]


def caption(base, index):
    raw = block.read(32, base + 32 * index)
    return raw.split(b"\0", 1)[0].decode("latin-1")


ports = int32(0)
if not 2 <= ports <= 160:
    sys.exit("unexpected port count %d" % ports)

if len(sys.argv) == 3:
    source, output = int(sys.argv[1]), int(sys.argv[2])
    if not (0 <= source <= ports and 1 <= output <= ports):
        sys.exit("input must be 0..%d and output 1..%d" % (ports, ports))
    value = NONE if source == 0 else source - 1
    block.write(struct.pack("<H", value), ROUTE_MAP + 2 * (output - 1))

routes = struct.unpack("<%dH" % ports, block.read(2 * ports, ROUTE_MAP))
for output, source in enumerate(routes):
    shown = "-" if source == NONE else "%d (%s)" % (source + 1, caption(CAPTION_INPUT, source))
    print("output %d (%s): %s" % (output + 1, caption(CAPTION_OUTPUT, output), shown))
