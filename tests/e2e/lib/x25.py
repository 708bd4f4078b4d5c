"""CRC-16/X-25 worked bit by bit, for tests that check the frames of the
service and the simulator (both use a table) with code of their own."""


def bit_crc(data):
    if not data:
        return 0
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF
