/*
 * Rearranges interleaved samples of 1, 2 or 3 bytes into another channel order and can flip their
 * sign bit. repack_bytes takes samples already packed and keeps their byte order, while pack_s32
 * cuts them from left-justified 32-bit words and writes the byte order asked for. Both turn the
 * run-time format into template arguments once per call, so the inner loops work with constant
 * sizes. Source and destination must not overlap, since the data moves by memcpy or is written
 * before later samples are read.
 */
#include "sample_packing.h"

#include <cstring>

namespace zq_host {
namespace {

// Byte of a packed sample that holds its sign bit.
uint32_t sign_byte(uint32_t width, bool big_endian)
{
    // A 3-byte little-endian sample has its sign in byte 2, a big-endian one in byte 0.
    return big_endian ? 0u : width - 1u;
}

// Channel count and width fixed at compile time, so that each sample is a
// fixed-size move the compiler turns into one load and one store.
template <uint32_t W, uint32_t C, bool Flip>
void repack_fixed(const uint8_t *src, uint8_t *dst, size_t frames, const uint32_t *order, uint32_t flip_at)
{
    uint32_t offsets[C];
    for (uint32_t p = 0; p < C; ++p) {
        // order[p] names the source channel for output position p, not the reverse. With W = 2 and
        // order 0,1,3,2 the offsets are 0, 2, 6, 4.
        offsets[p] = (order != nullptr ? order[p] : p) * W;
    }
    for (size_t f = 0; f < frames; ++f) {
        for (uint32_t p = 0; p < C; ++p) {
            std::memcpy(dst + p * W, src + offsets[p], W);
            if (Flip) {
                // Toggling the top bit converts between signed and offset-binary samples in either
                // direction: 0x0000 becomes 0x8000 and back.
                dst[p * W + flip_at] = static_cast<uint8_t>(dst[p * W + flip_at] ^ 0x80u);
            }
        }
        src += W * C;
        dst += W * C;
    }
}

// WAV order to the plug-in's: the whole sample frame in one move, then
// channels 2 and 3 exchanged, all at constant offsets.
template <uint32_t W, uint32_t C>
void exchange_2_3(const uint8_t *src, uint8_t *dst, size_t frames)
{
    for (size_t f = 0; f < frames; ++f) {
        std::memcpy(dst, src, W * C);
        // Both moves read from src, which is unchanged, so the exchange needs no spare buffer.
        std::memcpy(dst + 2 * W, src + 3 * W, W);
        std::memcpy(dst + 3 * W, src + 2 * W, W);
        src += W * C;
        dst += W * C;
    }
}

bool is_exchange_2_3(const PackFormat &f)
{
    // A sign flip is turned away because exchange_2_3 only moves bytes; such a format takes the
    // general route.
    if (f.order == nullptr || (f.channels != 6 && f.channels != 8) || f.flip_sign) {
        return false;
    }
    for (uint32_t p = 0; p < f.channels; ++p) {
        // For six channels the order must be exactly 0,1,3,2,4,5.
        const uint32_t want = p == 2 ? 3u : p == 3 ? 2u : p;
        if (f.order[p] != want) {
            return false;
        }
    }
    return true;
}

template <uint32_t W, bool Flip>
void repack_channels(const uint8_t *src, uint8_t *dst, size_t frames, const PackFormat &f, uint32_t flip_at)
{
    switch (f.channels) {
    case 1: repack_fixed<W, 1, Flip>(src, dst, frames, f.order, flip_at); return;
    case 2: repack_fixed<W, 2, Flip>(src, dst, frames, f.order, flip_at); return;
    case 6: repack_fixed<W, 6, Flip>(src, dst, frames, f.order, flip_at); return;
    case 8: repack_fixed<W, 8, Flip>(src, dst, frames, f.order, flip_at); return;
    default: break;
    }
    // Counts the plug-in refuses: only ever set-up tries, kept general.
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t p = 0; p < f.channels; ++p) {
            const uint32_t from = f.order != nullptr ? f.order[p] : p;
            std::memcpy(dst + p * W, src + from * W, W);
            if (Flip) {
                dst[p * W + flip_at] = static_cast<uint8_t>(dst[p * W + flip_at] ^ 0x80u);
            }
        }
        src += W * f.channels;
        dst += W * f.channels;
    }
}

template <uint32_t W>
void repack_width(const uint8_t *src, uint8_t *dst, size_t frames, const PackFormat &f, uint32_t flip_at)
{
    if (is_exchange_2_3(f)) {
        // is_exchange_2_3 lets through 6 or 8 channels only, so "not 6" means 8 here.
        f.channels == 6 ? exchange_2_3<W, 6>(src, dst, frames) : exchange_2_3<W, 8>(src, dst, frames);
        return;
    }
    if (f.flip_sign) {
        repack_channels<W, true>(src, dst, frames, f, flip_at);
    } else {
        repack_channels<W, false>(src, dst, frames, f, flip_at);
    }
}

// One sample's upper W bytes, in the packed byte order.
template <uint32_t W, bool BigEndian>
void store_upper(uint8_t *dst, uint32_t v)
{
    for (uint32_t b = 0; b < W; ++b) {
        // For W = 3 the shifts are 24, 16, 8 in big-endian order and 8, 16, 24 in little-endian.
        // 0x12345678 is stored as 12 34 56 or 56 34 12; the lowest byte is cut off, not rounded.
        const uint32_t shift = BigEndian ? 32u - 8u * (b + 1u) : 32u - 8u * (W - b);
        dst[b] = static_cast<uint8_t>(v >> shift);
    }
}

template <uint32_t W, bool BigEndian>
void pack_fixed(const int32_t *src, uint8_t *dst, size_t frames, const PackFormat &f)
{
    // Flipping bit 31 before the cut works for every width and byte order, as the top byte is
    // always kept; no sign_byte is needed here.
    const uint32_t flip = f.flip_sign ? 0x80000000u : 0u;
    const uint32_t c = f.channels;
    // Without reordering, frame boundaries do not matter and the samples run through one flat
    // loop.
    if (f.order == nullptr) {
        const size_t count = frames * c;
        for (size_t i = 0; i < count; ++i) {
            store_upper<W, BigEndian>(dst + i * W, static_cast<uint32_t>(src[i]) ^ flip);
        }
        return;
    }
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t p = 0; p < c; ++p) {
            store_upper<W, BigEndian>(dst + p * W, static_cast<uint32_t>(src[f.order[p]]) ^ flip);
        }
        src += c;
        dst += W * c;
    }
}

}  // namespace

// Width and byte order play no part, because repacking changes neither. A null order and a
// spelled-out 0,1,2,... count alike.
bool repack_is_copy(const PackFormat &format)
{
    if (format.flip_sign) {
        return false;
    }
    if (format.order != nullptr) {
        for (uint32_t p = 0; p < format.channels; ++p) {
            if (format.order[p] != p) {
                return false;
            }
        }
    }
    return true;
}

void repack_bytes(const uint8_t *src, uint8_t *dst, size_t frames, const PackFormat &format)
{
    if (repack_is_copy(format)) {
        std::memcpy(dst, src, frames * format.channels * format.width);
        return;
    }
    // Only the position of the sign bit depends on the byte order here.
    const uint32_t at = sign_byte(format.width, format.big_endian);
    switch (format.width) {
    case 1: repack_width<1>(src, dst, frames, format, at); return;
    case 2: repack_width<2>(src, dst, frames, format, at); return;
    default: repack_width<3>(src, dst, frames, format, at); return;
    }
}

void pack_s32(const int32_t *src, uint8_t *dst, size_t frames, const PackFormat &format)
{
    const bool be = format.big_endian;
    switch (format.width) {
    // A single byte has no byte order, so big_endian is ignored.
    case 1: pack_fixed<1, false>(src, dst, frames, format); return;
    case 2: be ? pack_fixed<2, true>(src, dst, frames, format) : pack_fixed<2, false>(src, dst, frames, format); return;
    default: be ? pack_fixed<3, true>(src, dst, frames, format) : pack_fixed<3, false>(src, dst, frames, format); return;
    }
}

}  // namespace zq_host
