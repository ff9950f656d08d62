#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from the
protocol's worked examples. Run it again after changing an input layout."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MAGIC = 0xA1B2C3D4
DISCOVERY_MAGIC = 0xA7F4D9EC

# Message bodies in wire form.
PAD = bytes.fromhex("0004 0003 0005 0001 007F")          # (5,127) then (3,1)
PAD_ONE = bytes.fromhex("0004 0007 00FF 0001 0000")      # index1 absent: (7, value2)
KEY_TAP = bytes.fromhex("0003 0041 00000003")             # 'A' down and up
KEY_REPEAT = bytes.fromhex("0003 0041 00000009")
WORDS = bytes.fromhex("0002 00000001 00000002 00000003")
PIC_SNAPSHOT = bytes.fromhex("0006 0001 00000000")
PIC_CHUNK = bytes.fromhex("0006 0002 00000400")
PIC_ECHO = bytes.fromhex("0006 0003 DEADBEEF")
OTHERS = [bytes.fromhex("0005 1234"), bytes.fromhex("0007"), bytes.fromhex("0000 FFFF")]


def frame(body, sequence=0, magic=MAGIC, length=None):
    return struct.pack(">III", magic, len(body) if length is None else length, sequence) + body


def dsu_request(message_type, message=b"", version=1001, crc=None):
    body = struct.pack("<I", message_type) + message
    packet = bytearray(b"DSUC" + struct.pack("<HHII", version, len(body), 0, 0x1234ABCD) + body)
    struct.pack_into("<I", packet, 8, zlib.crc32(bytes(packet)) if crc is None else crc)
    return bytes(packet)


def discovery(magic=DISCOVERY_MAGIC, info_length=132, name=b"phone"):
    info = struct.pack(">HH", 0, 0) + bytes(64) + name.ljust(64, b"\0")
    return struct.pack(">II", magic, info_length) + info


def control(mode, stream, script=b""):
    return bytes([mode]) + struct.pack(">H", len(stream)) + stream + script


def datagrams(*items):
    out = b""
    for d in items:
        out += struct.pack(">H", 0xFFFF) if d is None else struct.pack(">H", len(d)) + d
    return out


def picture_request(payload):
    return bytes([6, len(payload)]) + payload


def records(*pairs):
    return b"".join(struct.pack("<iB3x", i, v & 0xFF) for i, v in pairs)


corpora = {
    "fuzz_control_connection": {
        "frames": control(0, frame(KEY_TAP) + frame(PAD) + frame(PIC_SNAPSHOT)),
        "odd_headers": control(0, frame(PIC_ECHO) + frame(b"", length=2000) + frame(b"")
                               + frame(KEY_TAP, magic=0x12345678) + frame(PAD_ONE)),
        "byte_by_byte": control(0, frame(PIC_CHUNK) + frame(WORDS), bytes(64)),
        "timeouts": control(1, frame(KEY_REPEAT) + frame(PIC_ECHO), bytes([5, 5, 40, 200, 5, 5, 5])),
        "cut_body": control(0, frame(PAD)[:18]),
        "stopped": control(1, frame(PAD) + frame(PAD), bytes([200, 200, 21])),
        "read_ahead": control(2, frame(KEY_TAP) + frame(PAD) + frame(PIC_ECHO), bytes([30, 2, 200])),
        "read_ahead_timeouts": control(3, frame(PAD) + frame(PIC_CHUNK), bytes([5, 40, 5, 5, 5])),
    },
    "fuzz_datagram": {
        "sequence_12213": datagrams(*(frame(PAD, s) for s in (1, 2, 2, 1, 3))),
        "sequence_501": datagrams(*(frame(KEY_TAP, s) for s in (5, 0, 1))),
        "lengths": datagrams(frame(bytes(1012), 1), frame(bytes(1013), 2)[:1024], frame(PAD, 3, length=20)),
        "short_and_failed": datagrams(b"", frame(PAD)[:7], None, frame(PIC_SNAPSHOT, 9, magic=0)),
    },
    "fuzz_discovery": {
        "query": bytes([0]) + struct.pack(">H", 50000) + discovery(),
        "info_length_131": bytes([1]) + struct.pack(">H", 6400) + discovery(info_length=131),
        "short_139": bytes([2]) + struct.pack(">H", 1) + discovery()[:139],
        "long_141": bytes([3]) + struct.pack(">H", 2) + discovery() + b"\0",
        "unterminated_name": bytes([1]) + struct.pack(">H", 7) + discovery(name=b"N" * 64),
    },
    "fuzz_body_dispatch": {
        "pad": PAD, "pad_one": PAD_ONE, "key_tap": KEY_TAP, "key_repeat": KEY_REPEAT, "words": WORDS,
        "picture_snapshot": PIC_SNAPSHOT, "picture_chunk": PIC_CHUNK, "picture_echo": PIC_ECHO,
        "type5": OTHERS[0], "type7": OTHERS[1], "type0": OTHERS[2],
    },
    "fuzz_picture": {
        "chunks_2500": bytes([0]) + struct.pack(">H", 2500) + picture_request(bytes.fromhex("0001 00000000"))
        + b"".join(picture_request(bytes.fromhex("0002") + struct.pack(">I", o)) for o in (0, 1024, 2048, 2500)),
        "deleted": bytes([5, 1]) + picture_request(bytes.fromhex("0002 00000000"))
        + picture_request(bytes.fromhex("0001 00000000")),
        "folder": bytes([5, 2]) + picture_request(bytes.fromhex("0001 00000000"))
        + picture_request(bytes.fromhex("0002 00000000")),
        "new_snapshot": bytes([0]) + struct.pack(">H", 3000) + bytes([4]) + struct.pack(">H", 700)
        + picture_request(bytes.fromhex("0001 00000000")) + picture_request(bytes.fromhex("0002 00000200")),
        "failed_snapshot": bytes([3, 5]) + picture_request(bytes.fromhex("0001 00000000")),
        "echo": picture_request(bytes.fromhex("0003 DEADBEEF 01020304")),
    },
    "fuzz_vexlo": {
        "hat_then_bad_index": bytes([1, 4, 2]) + records((5, 4), (20, 1)),
        "btn_low_byte": bytes([2]) + struct.pack("<ii", 5, 0x104),
        "count_zero": bytes([4, 0]),
        "stopped": bytes([0, 4, 1]) + records((6, 1)) + bytes([1]),
        "bad_values": bytes([4, 3]) + records((0, -128), (5, 16), (6, 1)),
        "no_array": bytes([3, 1, 3, 0]),
        "probe": bytes([4, 1]) + records((17, 1)),
    },
    "fuzz_dsu": {
        "version": bytes([0]) + dsu_request(0x100000),
        "info_four": bytes([0]) + dsu_request(0x100001, struct.pack("<i", 4) + bytes([0, 1, 2, 3])),
        "info_count_5": bytes([0]) + dsu_request(0x100001, struct.pack("<i", 5) + bytes([0, 1, 2, 3, 0])),
        "data_by_slot": bytes([0]) + dsu_request(0x100002, bytes([1, 2]) + bytes(6)),
        "data_by_mac": bytes([0]) + dsu_request(0x100002, bytes([2, 0, 0x02]) + b"TVX" + bytes([0, 3])),
        "bad_crc": bytes([0]) + dsu_request(0x100000, crc=1),
        "trailing": bytes([0]) + dsu_request(0x100000) + b"\x01\x02",
        "motion_flat": bytes([1]) + b"motion 1234.5 0 0 9.81 0 0 0",
        "motion_turning": bytes([1]) + b"motion 16.7 -0.25 9.8 1e-7 12.5 -30 2.5E+2",
        "motion_six": bytes([1]) + b"motion 1 0 0 9.8 0 0",
        "motion_nan": bytes([1]) + b"motion 1 NaN 0 9.8 0 0 0",
    },
    "fuzz_web_message": {
        "pad": frame(PAD),
        "key": frame(KEY_TAP),
        "snapshot": frame(PIC_SNAPSHOT),
        "chunk": frame(PIC_CHUNK),
        "empty_body": frame(b""),
        "two_frames": frame(PAD) + frame(PAD),
        "short_body": frame(PAD, length=20),
        "oversized": frame(PAD, length=1045),
        "socket_target": b"/ws?t=00112233445566778899aabbccddeeff&name=%E5%BC%A0%E4%B8%89+phone",
        "page_target": b"/?t=00112233445566778899aabbccddeeff",
        "odd_escapes": b"/ws?name=%%41%4%ZZ%00%0a&t=&t=1",
        "pointer_drag": b"pointer button 1 down\npointer move 12 -7\npointer at 32768 32768\npointer button 1 up",
        "pointer_held": b"pointer button 3 down\npointer button 2 down\npointer wheel -120 240",
        "pointer_malformed": b"pointer move 32768 1\npointer at 1\npointer button 4 down\npointer wheel +1 2",
    },
}

for target, seeds in corpora.items():
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
print("seed corpora written under", os.path.join(HERE, "corpus"), file=sys.stderr)
