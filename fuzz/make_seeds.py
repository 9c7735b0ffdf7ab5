#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

The seeds are checked in; run this again only after changing an input
format (the layouts are described at the top of each fuzz_*.cpp).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- fuzz_registry_read -----------------------------------------------------
REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 1, 2, 3, 4, 7


def reg(flags, type_, payload=b"", size=0, fault=0, fault_value=0):
    return (bytes([flags]) + struct.pack("<I", type_) + struct.pack("<I", size)[:3] +
            bytes([fault]) + struct.pack("<i", fault_value) + payload)


gbk_path = "C:\\图片\\星期一.bmp".encode("gbk")
write("fuzz_registry_read", "sz_path_1252", reg(0, REG_SZ, b"C:\\Pictures\\monday.bmp\0"))
write("fuzz_registry_read", "sz_path_936", reg(1, REG_SZ, gbk_path + b"\0"))
write("fuzz_registry_read", "sz_lead_byte_at_end_936", reg(1, REG_SZ, b"C:\\a\xd0"))
write("fuzz_registry_read", "sz_empty", reg(0, REG_SZ))
write("fuzz_registry_read", "sz_only_nul", reg(0, REG_SZ, b"\0"))
write("fuzz_registry_read", "sz_no_nul", reg(0, REG_SZ, b"C:\\x.bmp"))
write("fuzz_registry_read", "sz_spaces", reg(0, REG_SZ, b"   \0"))
write("fuzz_registry_read", "sz_error_text", reg(0, REG_SZ, b"Error: 5\0"))
write("fuzz_registry_read", "sz_5000_chars", reg(8, REG_SZ, b"x", size=0x800000 | 5000))
write("fuzz_registry_read", "sz_1mib_936", reg(9, REG_SZ, "中".encode("gbk"), size=0x800000 | 1 << 20))
write("fuzz_registry_read", "picture_present", reg(0, REG_SZ, b"  C:\\Pictures\\monday.bmp \0", fault=0x40))
write("fuzz_registry_read", "picture_present_936", reg(1, REG_SZ, gbk_path + b"\0", fault=0x40))
write("fuzz_registry_read", "picture_empty", reg(0, REG_SZ, b"C:\\empty.bmp\0", fault=0xC0))
write("fuzz_registry_read", "picture_bad_name", reg(0, REG_SZ, b"C:\\a?.bmp\0", fault=0x40))
write("fuzz_registry_read", "dword", reg(0, REG_DWORD, struct.pack("<i", -7)))
write("fuzz_registry_read", "dword_short", reg(0, REG_DWORD, b"\x05"))
write("fuzz_registry_read", "dword_long", reg(0, REG_DWORD, b"\x01\x02\x03\x04\x05"))
write("fuzz_registry_read", "expand_sz", reg(0, REG_EXPAND_SZ, b"%WINDIR%\\a.bmp\0"))
write("fuzz_registry_read", "multi_sz", reg(0, REG_MULTI_SZ, b"a\0b\0\0"))
write("fuzz_registry_read", "binary", reg(0, REG_BINARY, b"\xff\x00\x81"))
write("fuzz_registry_read", "key_missing", reg(2, REG_SZ, b"C:\\a.bmp\0"))
write("fuzz_registry_read", "value_missing", reg(4, REG_SZ, b"C:\\a.bmp\0"))
write("fuzz_registry_read", "raise_open", reg(16, REG_SZ, b"C:\\a.bmp\0", fault=0x08, fault_value=127))
write("fuzz_registry_read", "raise_second_query", reg(16, REG_SZ, b"C:\\a.bmp\0", fault=0x19, fault_value=8))
write("fuzz_registry_read", "status_query", reg(16, REG_SZ, b"C:\\a.bmp\0", fault=0x01, fault_value=5))
write("fuzz_registry_read", "raise_close", reg(16, REG_SZ, b"C:\\a.bmp\0", fault=0x0A, fault_value=6))
write("fuzz_registry_read", "raise_from_ansi_936", reg(17, REG_SZ, gbk_path + b"\0", fault=0x0C, fault_value=8))


# ---- fuzz_tray ---------------------------------------------------------------
def text(s):
    units = s.encode("utf-16-le")
    assert len(units) // 2 < 255
    return bytes([len(units) // 2]) + units


def long_text(s):  # length byte 255: 8 units repeated to 600
    units = (s * 8)[:8].encode("utf-16-le")
    return bytes([255]) + units


def call(op, hwnd=0, hicon=0, kind=0, timeout=0, tip="", title="", body="", raw_texts=None):
    out = bytes([op])
    if op & 3 <= 1:
        out += struct.pack("<iiii", hwnd, hicon, kind, timeout)
        out += raw_texts if raw_texts is not None else text(tip) + text(title) + text(body)
    return out


ADD, MODIFY, REMOVE, RESTORE, RAISE = 0, 1, 2, 3, 4
W, I = 0x000A02C4, 0x0003015B
run = (call(ADD, W, I, 0, 3000, "Tamberlo") +
       call(MODIFY, W, I, 3, 5000, "Tamberlo", "Error reading from registry",
            "Error: No data entered for Monday") +
       call(MODIFY, W, I, 1, 2000, "Tamberlo", "Wallpaper set",
            "Your wallpaper has been changed to your Monday preference") +
       call(MODIFY, W, I, 1, 0, "Tamberlo", "Monday's wallpaper changed", "Using C:\\a.bmp") +
       call(REMOVE))
write("fuzz_tray", "program_run_1252", b"\x00" + run)
write("fuzz_tray", "program_run_936", b"\x01" + run)
write("fuzz_tray", "chinese_texts_936", b"\x01" + call(ADD, W, I, 0, 3000, "天伯罗") +
      call(MODIFY, W, I, 1, 2000, "天伯罗", "星期一", "C:\\图片\\星期一.bmp"))
write("fuzz_tray", "long_texts_936", b"\x01" + call(ADD, W, I, 0, 0, raw_texts=long_text("中") + text("") + text("")) +
      call(MODIFY, W, I, 1, 1, raw_texts=long_text("中a") + long_text("图") + long_text("星期一的")))
write("fuzz_tray", "long_ascii_1252", b"\x00" + call(MODIFY, W, I, 3, 5000, raw_texts=long_text("abc") + long_text("T") + long_text("path\\")))
write("fuzz_tray", "tip_127", b"\x00" + call(ADD, W, I, 0, 0, "x" * 127))
write("fuzz_tray", "surrogates", b"\x01" + call(ADD, W, I, 0, 0, "a\U0001F600b", "\U0001F600" * 3, "x") +
      call(MODIFY, W, I, 1, 1, raw_texts=bytes([2, 0x00, 0xD8, 0x41, 0x00]) + text("t") + bytes([1, 0x00, 0xDC])))
write("fuzz_tray", "embedded_nul", b"\x00" + call(ADD, W, I, 0, 0, "ab\0cd", "T\0itle", "x\0"))
write("fuzz_tray", "zero_handles_and_kinds", b"\x00" + call(ADD, W, I) + call(ADD, 0, 0) + call(MODIFY, 0, 0) +
      call(MODIFY, 7, 0, 1) + call(MODIFY, 0, 9, 0, -1, title="t"))
write("fuzz_tray", "restore_after_taskbar", b"\x00" + call(ADD, W, I, 0, 3000, "Tamberlo") +
      call(MODIFY, W, I, 3, 5000, "Tamberlo", "E", "e") + call(RESTORE) + call(MODIFY, W, I, 1, 2000, "", "W", "w"))
write("fuzz_tray", "remove_first", b"\x00" + call(REMOVE) + call(RESTORE) + call(ADD, W, I, 0, 0, "T"))
write("fuzz_tray", "conversion_raises", b"\x01" + call(ADD | RAISE, W, I, 0, 3000, "Tamberlo") +
      call(ADD, W, I, 0, 3000, "Tamberlo") + call(MODIFY | RAISE, W, I, 1, 2000, "T", "t", "x") + call(REMOVE | RAISE))


# ---- fuzz_decode -----------------------------------------------------------------
def decode(x, scale, ratio):
    return struct.pack("<fif", x, scale, ratio)


for name, x, scale, ratio in [
    ("pixels_515", 515.0, 3, 15.0), ("pixels_516", 516.0, 3, 15.0), ("pixels_512", 512.0, 3, 15.0),
    ("tie_515_5", 515.5, 3, 15.0), ("tie_516_5", 516.5, 3, 15.0), ("tie_514_5", 514.5, 3, 15.0),
    ("twips_515", 515.0 * 15, 1, 15.0), ("twips_516", 516.0 * 15, 1, 15.0), ("twips_small", 515.0, 1, 15.0),
    ("ratio_zero", 7740.0, 1, 0.0), ("ratio_negative", -7740.0, 1, -15.0), ("huge", 3.0e38, 3, 15.0),
    ("overflow_by_division", 3.0e38, 1, 1.0e-30), ("nan", float("nan"), 3, 15.0),
    ("int_max_edge", 2147483520.0, 3, 1.0), ("int_min", -2147483648.0, 3, 1.0),
]:
    write("fuzz_decode", name, decode(x, scale, ratio))
