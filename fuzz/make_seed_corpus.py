#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/corpus/<target>/seed_*: small valid
configurations, the largest frames and the refusals per target, in each
target's input layout. The inputs fuzzing grew (minimised with -merge=1,
named by their SHA-1) live beside them and are not touched.
Run from anywhere: python3 fuzz/make_seed_corpus.py"""
import os
import random
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
rng = random.Random(1234)


def noise(n):
    return bytes(rng.randrange(256) for _ in range(n))


def write(target, name, data):
    d = os.path.join(root, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed_" + name), "wb") as f:
        f.write(data)


def wav(channels, rate, bits, cb_size=0, ext=0):
    head = struct.pack("<HHIIHHH", 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits, cb_size)
    return head + struct.pack("<H", ext) + bytes(52 - 20)


# plugin_setup_fuzz: flags, mode selector, size selector, 52 wav_format bytes.
setup = "plugin_setup_fuzz"
write(setup, "stereo16_48k", b"\x00\x00\x00" + wav(2, 48000, 16))
write(setup, "bigendian16_44k", b"\x00\x00\x00" + wav(2, 44100, 16, 4, 1))
write(setup, "framed_ignores_format", b"\x00\x00\x00" + wav(2, 0, 12, 4, 2))
write(setup, "bad_extension_word", b"\x00\x00\x00" + wav(2, 48000, 16, 4, 0))
write(setup, "three_channels", b"\x00\x00\x00" + wav(3, 48000, 16))
write(setup, "rate_7999", b"\x00\x00\x00" + wav(1, 7999, 8))
write(setup, "eight_ch24_192k", b"\x00\x00\x00" + wav(8, 192000, 24))
write(setup, "size_50", b"\x00\x00\x80" + struct.pack("<I", 50) + wav(2, 48000, 16))
write(setup, "decode_mode_1", b"\x00\x80" + struct.pack("<I", 1) + b"\x00" + wav(2, 48000, 16))
write(setup, "null_open_param", b"\xa1\x00\x00" + wav(2, 48000, 16))

# plugin_decode_fuzz: control (kind | commands << 2), format (channels idx |
# bits idx << 2 | 0x10 big-endian | 0x20 ignored extension), rate index of 16,
# frames (count | tail << 3 | schedule << 6), offsets (packet | pcm/2 << 3 |
# 0x40 odd pcm | 0x80 null size queries), refusal reason or parameter, null
# call (kind << 5 | call), 6 bytes per command, raw word, sample pool.
decode = "plugin_decode_fuzz"
def decode_seed(control, fmt, rate_idx, frames, offsets=0, param=0, null_call=0, commands=b"", raw=0, pool=None):
    head = bytes([control, fmt, rate_idx, frames, offsets, param, null_call]) + commands + struct.pack("<I", raw)
    return head + (noise(300) if pool is None else pool)
RATE = {8000: 0, 11025: 1, 16000: 2, 22050: 3, 24000: 4, 32000: 5, 44100: 6, 48000: 7, 96000: 14, 192000: 15}
def fmt(ch, bits, big_endian=False):
    return CH[ch] | BITS[bits] << 2 | (0x10 if big_endian else 0)
CH = {1: 0, 2: 1, 6: 2, 8: 3}
BITS = {8: 0, 16: 1, 24: 2}
# The largest frame: 8 channels, 24-bit, 192 kHz fill the queried 153 600 bytes.
write(decode, "eight_ch24_192k_fills_maximum", decode_seed(0, fmt(8, 24), RATE[192000], 0))
write(decode, "eight_ch24_192k_big_endian_offsets", decode_seed(0, fmt(8, 24, True), RATE[192000], 0x41, 0x1D))
write(decode, "six_ch16_96k_frame_per_packet", decode_seed(0, fmt(6, 16), RATE[96000], 0x41, 0x03))
write(decode, "stereo16_48k_half_frames_tail", decode_seed(0, fmt(2, 16), RATE[48000], 0xCB, 0x07, raw=0x30000000))
write(decode, "mono8_8k_odd_pcm", decode_seed(0, fmt(1, 8), RATE[8000], 0x06, 0x4B))
write(decode, "mono24_11k_ignored_ext", decode_seed(0, fmt(1, 24) | 0x20, RATE[11025], 0x81, 0x02, raw=0x00040007))
write(decode, "stereo24_44k_many_frames", decode_seed(0, fmt(2, 24, True), RATE[44100], 0x87, 0x06, raw=0xF0000003))
write(decode, "framed_junk_and_broken_sync", decode_seed(2, 0x60, 0, 0x1A, 0x11, raw=0x0000A5A5))
write(decode, "framed_one_frame_no_next_header", decode_seed(2, 0, 0, 0x20, 0x00))
write(decode, "commands", decode_seed(0x0C, fmt(2, 16), RATE[8000], 0,
      commands=bytes([0, 0x00]) + struct.pack("<I", 0) + bytes([1, 0x18]) + struct.pack("<I", 5) +
      bytes([0x83, 0xC0]) + struct.pack("<I", 0xFFFF1001)))
for kind, name in enumerate(["null_handle", "null_packet", "null_record", "null_payload", "null_pcm_buffer",
                             "short_packet", "negative_length"], start=1):
    write(decode, "call_" + name, decode_seed(0, fmt(2, 16), RATE[16000], 0x01, 0, 5, kind << 5 | (kind % 3)))
for reason, name in enumerate(["null_open_param", "null_handle_variable", "decode_mode", "null_private_data",
                               "private_size", "extension_word", "bit_width", "rate", "channels"]):
    write(decode, "refused_" + name, decode_seed(3, fmt(2, 16), RATE[48000], 0, 0, reason, raw=0x00BB7FFF + reason))

# pcm_core_fuzz: channel, bits, frame selectors, four raw words, layout byte,
# [open nulls], operation count - 1, 12 bytes per operation, sample pool.
core = "pcm_core_fuzz"
CH = {1: 0, 2: 1, 6: 2, 8: 3}
BITS = {8: 0, 16: 1, 24: 2}


def core_seed(ch, bits, frames, layout, ops, pool, frame_sel=0):
    head = bytes([CH[ch], BITS[bits], frame_sel]) + struct.pack("<IIII", 0, 0, frames, 48000) + bytes([layout])
    body = bytes([len(ops) - 1]) + b"".join(op.ljust(12, b"\x00") for op in ops)
    return head + body + pool


dec_plain = bytes([0, 0x00, 3, 0, 0])           # decode, even offsets, whole remaining
dec_odd_in = bytes([1, 0x13, 0, 0, 0])          # decode, input +3, output +4
dec_short = bytes([0, 0x00, 0, 0, 1, 5])        # decode, remaining below the frame
dec_odd_out = bytes([0, 0xC8, 0, 0, 0])         # decode, odd output address
reset_stereo = bytes([2, 1, 1, 16, 0, 0, 0, 0x05, 1, 44, 9, 0])
sync = bytes([3, 0, 0, 1, 0xFF])
info = bytes([4, 0])
spf = bytes([5, 0])
write(core, "stereo16_interleaved", core_seed(2, 16, 4, 0x02, [dec_plain, info, dec_odd_in, spf], noise(64)))
write(core, "mono24_big_endian_planar", core_seed(1, 24, 5, 0x01, [dec_plain, dec_short, dec_odd_out, info], noise(40)))
write(core, "six_ch8_interleaved", core_seed(6, 8, 3, 0x02, [dec_odd_in, info, sync], noise(30)))
write(core, "eight_ch24_planar", core_seed(8, 24, 2, 0x00, [dec_plain, reset_stereo, dec_plain, info], noise(96)))
write(core, "six_ch16_planar_big_endian", core_seed(6, 16, 3, 0x01, [dec_plain, dec_odd_in], noise(72)))
dec_three = bytes([0, 0x05, 0, 0, 0, 0, 2])     # three frames in a row, input +5
dec_three_distinct = bytes([0, 0x02, 0, 0, 0, 0, 6])
write(core, "eight_ch24_192k_three_frames", core_seed(8, 24, 0, 0x02, [dec_three, info], noise(200), frame_sel=0xF0))
write(core, "mono8_192k_planar", core_seed(1, 8, 0, 0x00, [dec_three_distinct, dec_odd_out], noise(50), frame_sel=0xF0))
write(core, "stereo16_44k_big_endian", core_seed(2, 16, 0, 0x03, [dec_three, reset_stereo, dec_plain], noise(90),
      frame_sel=0x60))
write(core, "refused_channels", bytes([0x80, 1, 0]) + struct.pack("<IIII", 3, 0, 16, 8000) + b"\x02")

# secure_memory_fuzz: allocation size, operation count - 1, 16 bytes per
# operation (kind, flags, dest offset, src offset, size and count selectors,
# size and count words), initial content.
mem = "secure_memory_fuzz"


def mem_op(kind, flags, dest, src, size_sel, count_sel, size_raw, count_raw):
    return bytes([kind, flags]) + struct.pack("<HHBBII", dest, src, size_sel, count_sel, size_raw, count_raw)


write(mem, "copies", struct.pack("<H", 255) + bytes([3]) + mem_op(0, 0, 8, 100, 5, 0x81, 64, 0) +
      mem_op(2, 0, 3, 77, 5, 5, 40, 33) + mem_op(4, 0, 0x80, 0, 1, 5, 0, 10) + mem_op(0, 0, 10, 11, 5, 5, 8, 2) +
      noise(256))
write(mem, "fills", struct.pack("<H", 127) + bytes([3]) + mem_op(1, 0x20, 1, 0, 5, 0x81, 31, 0) +
      mem_op(3, 0x40, 8, 0, 5, 0x82, 32, 0) + mem_op(5, 0x60, 0, 0, 1, 5, 0, 8) + mem_op(1, 0x80, 5, 0, 5, 0x82, 9, 0) +
      noise(128))
write(mem, "nulls", struct.pack("<H", 63) + bytes([2]) + mem_op(0, 0xA0, 0, 0, 5, 0, 16, 0) +
      mem_op(0, 0x0A, 0, 0, 0, 0, 0, 0) + mem_op(1, 0x0A, 0, 0, 5, 5, 16, 3) + noise(64))

# channel_process_fuzz: function, mode, samples, width, channels, append and
# null selectors, a raw word, 8 channel_map and 6 downmix_map bytes, samples.
chan = "channel_process_fuzz"


def chan_seed(fn, mode, samples, width24, channels_sel, append, cm, dm, n_bytes):
    head = bytes([fn, mode, 0x80 | samples, 1 if width24 else 0, channels_sel, append, 0]) + struct.pack("<I", 0)
    return head + bytes(cm) + bytes(dm) + noise(n_bytes)


ident = [0, 1, 2, 3, 4, 5, 6, 7]
write(chan, "six_split_8wide", chan_seed(0, 1, 3, False, 0x40, 0, ident, [0, 4, 1, 5, 0, 0], 36))
write(chan, "six_records_append", chan_seed(0, 0, 4, False, 0x20, 1, ident, [0, 4, 1, 5, 0, 0], 48))
write(chan, "six_split_24bit", chan_seed(0, 1, 2, True, 0x20, 0, [5, 4, 3, 2, 1, 0, 0, 0], [0xF0] * 6, 48))
write(chan, "eight_split_16bit", chan_seed(1, 1, 2, False, 0, 0, ident, [0, 4, 6, 1, 5, 7], 32))
write(chan, "eight_records_24bit", chan_seed(1, 0, 3, True, 0, 1, [7, 6, 5, 4, 3, 2, 1, 0], ident[:6], 96))
write(chan, "any_to_two_five_ch", chan_seed(2, 0, 3, False, 0x60 | 3, 0, ident, ident[:6], 30))
write(chan, "map_out_of_range", chan_seed(0, 1, 2, False, 0x20, 0, [0, 1, 2, 3, 4, 0xF1, 0, 0], ident[:6], 24))
