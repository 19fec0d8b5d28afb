#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

The frames are the worked examples of the two protocols: the echo of an FC03 read of
register 8 and its reply, FC15 writes of the eight coils, the Modbus TCP exchanges of a
relay card with unit id 1. Each seed name says what the bytes are.
"""
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus"


def crc(data):
    """Frame followed by its CRC-16/MODBUS, low byte first."""
    reg = 0xFFFF
    for byte in data:
        reg ^= byte
        for _ in range(8):
            reg = (reg >> 1) ^ 0xA001 if reg & 1 else reg >> 1
    return bytes(data) + bytes([reg & 0xFF, reg >> 8])


QUIET, NO_TIME, UNPLUG = 0xE, 0xF, 0x0


def locator(name, slave, fc15, sizes, stream, end=UNPLUG):
    """`sizes`: the first reads (at most 8); the rest of `stream` comes in one more read."""
    assert 1 <= len(sizes) <= 8
    head = bytes([((slave - 1) << 1) | int(fc15), (len(sizes) - 1) | (end << 4)])
    (CORPUS / "fuzz_reply_locator" / name).write_bytes(head + bytes(sizes) + bytes(stream))


def tcp(name, op, unit, mask, reply):
    head = bytes([op | ((unit - 1) << 2), mask])
    (CORPUS / "fuzz_tcp_client" / name).write_bytes(head + bytes.fromhex(reply))


def main():
    for target in ("fuzz_reply_locator", "fuzz_tcp_client"):
        (CORPUS / target).mkdir(parents=True, exist_ok=True)

    echo03 = crc([1, 3, 0, 8, 0, 1])  # 01 03 00 08 00 01 05 C8
    reply03 = crc([1, 3, 2, 0, 3])
    locator("fc03_echo_then_reply_one_read", 1, False, [255], echo03 + reply03)
    locator("fc03_reply_byte_per_turn_after_echo", 1, False, [8, 1, 1, 1, 1, 1, 1, 1], echo03 + reply03)
    locator("fc03_reply_in_pieces_with_idle_turns", 1, False, [3, 0, 2, 0, 4], echo03 + reply03)
    locator("fc03_exception", 1, False, [255], echo03 + bytes([1, 0x83, 2, 0xC0, 0xF1]))
    locator("fc03_echo_only_times_out", 1, False, [255], echo03, QUIET)
    locator("fc03_nothing_arrives", 1, False, [255], b"", QUIET)
    locator("fc03_byte_count_4", 7, False, [5], crc([7, 3, 0, 8, 0, 1]) + crc([7, 3, 4, 0, 1, 2, 3]))
    locator("fc03_stray_other_slave_bad_crc_then_reply", 3, False, [4, 9, 1],
            bytes([0xFF, 0, 3, 0x55]) + crc([4, 3, 2, 0, 1]) + bytes([3, 3, 2, 0, 1, 0, 0]) + crc([3, 3, 2, 0, 5]),
        )
    noise = bytes((i * 37 + 11) & 0xFF for i in range(530))
    locator("fc03_noise_past_cap_then_reply", 2, False, [200, 200, 200, 50], noise + crc([2, 3, 2, 0, 7]))
    locator("fc03_noise_past_cap_times_out", 2, False, [255, 255, 50], noise, QUIET)
    locator("fc03_unplugged_after_echo", 1, False, [255], echo03)
    locator("fc03_zero_timeout", 1, False, [2], echo03 + reply03, NO_TIME)
    # A frame is found only on a turn on which it starts within the scan window: 57 bytes
    # after a 7-byte FC03 reply (24 after an 8-byte FC15 reply) still fit, one more does not.
    reply03_id4 = crc([4, 3, 2, 0x12, 0x34])
    locator("fc03_reply_at_window_edge", 4, False, [255], reply03_id4 + noise[:57])
    locator("fc03_reply_just_past_window", 4, False, [255], reply03_id4 + noise[:58])
    reply15_id6 = crc([6, 0x0F, 0, 0, 0, 8])
    locator("fc15_reply_at_window_edge", 6, True, [255], reply15_id6 + noise[:24])
    locator("fc15_reply_just_past_window", 6, True, [255], reply15_id6 + noise[:25])
    # The buffer keeps 512 bytes; at 513 only the last 64 stay, and a reply cut by that
    # trim is still found when its head lies in the kept tail.
    locator("fc03_noise_512_kept", 2, False, [255, 255, 2], noise[:512], QUIET)
    locator("fc03_noise_513_trimmed", 2, False, [255, 255, 3], noise[:513], QUIET)
    locator("fc03_reply_across_trim", 2, False, [255, 255, 3, 4], noise[:510] + crc([2, 3, 2, 0, 9]))
    write = crc([5, 0x0F, 0, 0, 0, 8, 1, 0xA5])
    locator("fc15_echo_then_reply", 5, True, [255], write + crc([5, 0x0F, 0, 0, 0, 8]))
    locator("fc15_reply_byte_per_turn", 31, True, [1] * 7, crc([31, 0x0F, 0, 0, 0, 8]))
    locator("fc15_exception", 5, True, [6, 6], write + crc([5, 0x8F, 4]))
    locator("fc15_two_frames_earlier_wins", 9, True, [255], crc([9, 0x0F, 0, 0, 0, 8]) + crc([9, 0x8F, 1]))
    locator("fc15_unplugged_noise", 5, True, [3], bytes(range(40)))

    tcp("read_coils_k1_k3", 0, 1, 0, "00 01 00 00 00 04 01 01 01 05")
    tcp("read_coils_exception_02", 0, 1, 0, "00 01 00 00 00 03 01 81 02")
    tcp("read_coils_exception_cut_after_code", 0, 1, 0, "00 01 00 00 00 02 01 81")
    tcp("read_coils_two_bytes", 0, 1, 0, "00 01 00 00 00 05 01 01 02 05 00")
    tcp("read_coils_wrong_transaction", 0, 1, 0, "00 02 00 00 00 04 01 01 01 05")
    tcp("read_coils_length_255", 0, 1, 0, "00 01 00 00 00 FF 01 01 01 05")
    tcp("read_coils_closed_mid_reply", 0, 1, 0, "00 01 00 00 00 04 01 01")
    tcp("read_coils_nothing", 0, 1, 0, "")
    tcp("write_coils_ack", 1, 1, 0x05, "00 01 00 00 00 06 01 0F 00 00 00 08")
    tcp("write_coils_wrong_count", 1, 9, 0xFF, "00 01 00 00 00 06 09 0F 00 00 00 07")
    tcp("read_registers_health", 2, 1, 0, "00 01 00 00 00 09 01 03 06 00 01 01 F6 00 01")
    tcp("read_registers_unit_17", 2, 17, 0, "00 01 00 00 00 09 11 03 06 00 11 01 F6 00 00")
    tcp("read_registers_short", 2, 1, 0, "00 01 00 00 00 07 01 03 04 00 01 01 F6")
    tcp("read_registers_wrong_unit", 2, 1, 0, "00 01 00 00 00 09 02 03 06 00 01 01 F6 00 01")
    tcp("verify_match_05", 3, 1, 0x05, "00 01 00 00 00 04 01 01 01 05")
    tcp("verify_mismatch_04", 3, 1, 0x05, "00 01 00 00 00 04 01 01 01 04")
    tcp("verify_reply_with_trailing_bytes", 3, 1, 0xFF, "00 01 00 00 00 04 01 01 01 FF 00 02 00 00 00 04")


if __name__ == "__main__":
    main()
