#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/corpus/<target>/seed_*: small valid
configurations and a few refusals per target, in each target's input layout.
Regression inputs found by fuzzing live beside them under other names and
are not touched. Run from anywhere: python3 fuzz/make_seed_corpus.py"""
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

# plugin_decode_fuzz: mode, format (channels idx | bits idx << 2 | 0x20 big-endian
# | 0x40 ignored extension), rate selector, raw rate word, repeat, schedule.
decode = "plugin_decode_fuzz"


def decode_seed(mode, fmt, rate_sel, repeat, schedule, stream, rate_raw=0):
    head = bytes([mode, fmt, rate_sel]) + struct.pack("<I", rate_raw) + bytes([repeat - 1, len(schedule)])
    return head + b"".join(struct.pack("<H", s - 1) for s in schedule) + stream


write(decode, "stereo16_8k", decode_seed(0, 0x05, 0, 3, [100, 333], noise(700)))
write(decode, "mono8_8k_big_endian_flag", decode_seed(0, 0x20, 0, 2, [7], noise(200)))
write(decode, "six_ch24_8k_big_endian", decode_seed(0, 0x2A, 0, 3, [1000, 17], noise(1500)))
write(decode, "eight_ch16_8k", decode_seed(0, 0x07, 0, 4, [], noise(1300)))
write(decode, "mono16_11k_ignored_ext", decode_seed(0, 0x44, 1, 2, [5, 300], noise(600), rate_raw=0x00040007))
frame = bytes([0xA0, 0x06, 0x00, 0x08]) + noise(1920)
write(decode, "framed_three_frames", decode_seed(1, 0, 0, 3, [1000, 1], frame))
write(decode, "framed_noise_then_frame", decode_seed(1, 0, 0, 1, [], noise(3) + frame + bytes([0xA0, 0x06, 0x00, 0x00])))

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
