// The three post-processing functions with arbitrary records and maps. The
// input buffer holds exactly samples x channels elements and the output buffer
// exactly the element count the record asks the function to write, so any
// access outside them is caught by ASan. When the record is in range the
// output must equal an independent scalar model; when the call is refused
// (null pointer, null map the call reads, map entry outside the sample frame,
// unusable channel count) or has nothing to do (samples <= 0, bit_width not
// 16/24), a canary-filled output must stay untouched.
//
// Input: function, record fields and map entries through selectors (mostly
// in-range values, sometimes raw or out-of-range ones), then sample bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "zq_channel_process.h"

namespace {

enum Function { kSix, kEight, kAnyToTwo };

int32_t pick_map_entry(uint8_t b, int32_t width) {
    static const int32_t wild[8] = {-1, 6, 7, 8, INT32_MIN, INT32_MAX, 100, -100};
    if ((b & 0xF0) == 0xF0) return wild[b & 7];
    return b % width;
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
int64_t sat32(int64_t v) { return clamp64(v, INT32_MIN, INT32_MAX); }

struct Buffers {
    size_t element = 2;
    size_t in_elements = 0;
    size_t out_elements = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zq_fuzz::Reader in(data, size);
    const Function fn = static_cast<Function>(in.u8() % 3);
    const uint8_t mode_sel = in.u8();
    const uint8_t samples_sel = in.u8();
    const uint8_t width_sel = in.u8();
    const uint8_t channels_sel = in.u8();
    const uint8_t append_sel = in.u8();
    const uint8_t nulls_sel = in.u8();
    const uint32_t raw = in.u32();
    uint8_t cm_bytes[8], dm_bytes[6];
    in.bytes(cm_bytes, sizeof cm_bytes);
    in.bytes(dm_bytes, sizeof dm_bytes);

    channel_process_param param;
    param.output_mode = (mode_sel & 0x80) ? static_cast<int32_t>(raw) : (mode_sel & 1);
    switch (samples_sel >> 6) {
        case 0: param.samples = -static_cast<int32_t>(raw % 1000); break;
        case 1: param.samples = (samples_sel & 1) ? INT32_MIN : 0; break;
        default: param.samples = (samples_sel & 0x3F) % 40; break;
    }
    param.bit_width = (width_sel & 0x80) ? static_cast<int32_t>(static_cast<int8_t>(width_sel << 1))
                                         : ((width_sel & 1) ? 24 : 16);
    switch (channels_sel >> 5) {
        case 0: param.channels = static_cast<int8_t>(channels_sel << 3) / 8; break;  // -16 ... 15
        case 1: param.channels = 6; break;
        case 2: param.channels = 8; break;
        default: param.channels = 2 + channels_sel % 15; break;
    }
    param.append_channels = (append_sel & 0x80) ? static_cast<int32_t>(raw >> 8) : (append_sel & 1);

    const int32_t width = fn == kEight ? 8 : 6;
    int32_t channel_map[8], downmix_map[6];
    for (int j = 0; j < 8; ++j) channel_map[j] = pick_map_entry(cm_bytes[j], width);
    for (int j = 0; j < 6; ++j) downmix_map[j] = pick_map_entry(dm_bytes[j], width);
    const bool rare_nulls = (nulls_sel >> 5) == 5;
    const bool null_input = rare_nulls && (nulls_sel & 1);
    const bool null_param = rare_nulls && (nulls_sel & 2);
    const bool null_output = rare_nulls && (nulls_sel & 4);
    const bool null_cm = (nulls_sel & 0x18) == 0x18 && !(nulls_sel & 0x80);
    const bool null_dm = (nulls_sel & 0x18) == 0x10 && !(nulls_sel & 0x80);
    param.channel_map = null_cm ? nullptr : channel_map;
    param.downmix_map = null_dm ? nullptr : downmix_map;

    // Which records the functions act on; the others must leave the output alone.
    const int32_t n = param.samples;
    const bool has_work = n > 0 && (param.bit_width == 16 || param.bit_width == 24);
    const bool split = param.output_mode == ZQ_OUTPUT_MODE_SPLIT;
    const bool appends = !split && param.append_channels == 1;
    bool accepted = has_work && !null_input && !null_param && !null_output;
    const int32_t in_channels = fn == kAnyToTwo ? param.channels : width;
    if (fn == kAnyToTwo) {
        accepted = accepted && param.channels >= 2;
    } else {
        const bool reads_cm = split || appends;
        const bool reads_dm = param.bit_width == 16;
        if (reads_cm) {
            accepted = accepted && !null_cm;
            for (int j = 0; j < width && !null_cm; ++j) {
                accepted = accepted && channel_map[j] >= 0 && channel_map[j] < width;
            }
        }
        if (reads_dm) {
            accepted = accepted && !null_dm;
            const int dm_entries = fn == kEight ? 6 : 4;
            for (int j = 0; j < dm_entries && !null_dm; ++j) {
                accepted = accepted && downmix_map[j] >= 0 && downmix_map[j] < width;
            }
        }
        if (fn == kSix && split) accepted = accepted && (param.channels == 6 || param.channels == 8);
    }

    Buffers buf;
    buf.element = param.bit_width == 24 ? 4 : 2;
    const size_t frames = n > 0 ? static_cast<size_t>(n) : 0;
    size_t record = 0;  // elements per sample frame in the output
    if (accepted) {
        buf.in_elements = frames * static_cast<size_t>(in_channels);
        if (fn == kAnyToTwo) {
            record = 2;
        } else if (split) {
            record = 2 + static_cast<size_t>(fn == kSix ? param.channels : 8);
        } else {
            record = 2 + (appends ? static_cast<size_t>(width) : 0);
        }
        buf.out_elements = frames * record;
    } else {
        // Nothing may be read or written: an empty input, and a canary output
        // as large as the widest record would need.
        buf.in_elements = 0;
        buf.out_elements = (frames > 0 ? frames : 1) * 10;
    }

    const size_t in_bytes = buf.in_elements * buf.element;
    const size_t out_bytes = buf.out_elements * buf.element;
    uint8_t *const input = static_cast<uint8_t *>(std::malloc(in_bytes == 0 ? 1 : in_bytes));
    uint8_t *const output = static_cast<uint8_t *>(std::malloc(out_bytes));
    for (size_t i = 0; i < in_bytes; ++i) input[i] = in.empty() ? static_cast<uint8_t>(i * 53 + 7) : in.u8();
    for (size_t i = 0; i < out_bytes; ++i) output[i] = static_cast<uint8_t>(0xC3 ^ (i * 11));
    std::vector<uint8_t> want(output, output + out_bytes);

    auto sample = [&](size_t index) -> int64_t {
        if (buf.element == 2) {
            int16_t v;
            std::memcpy(&v, input + 2 * index, 2);
            return v;
        }
        int32_t v;
        std::memcpy(&v, input + 4 * index, 4);
        return v;
    };
    auto put = [&](size_t index, int64_t v) {
        if (buf.element == 2) {
            const int16_t s = static_cast<int16_t>(v);
            std::memcpy(want.data() + 2 * index, &s, 2);
        } else {
            const int32_t s = static_cast<int32_t>(v);
            std::memcpy(want.data() + 4 * index, &s, 4);
        }
    };

    if (accepted) {
        for (size_t i = 0; i < frames; ++i) {
            const size_t base = i * static_cast<size_t>(in_channels);
            if (fn == kAnyToTwo) {
                put(2 * i, sample(base));
                put(2 * i + 1, sample(base + 1));
                continue;
            }
            auto f = [&](int32_t k) { return sample(base + static_cast<size_t>(k)); };
            int64_t left, right;
            if (param.bit_width == 16) {
                const int32_t *dm = downmix_map;
                if (fn == kSix) {
                    left = f(2) + f(dm[0]) + f(dm[1]);
                    right = f(2) + f(dm[2]) + f(dm[3]);
                } else {
                    left = f(2) + f(dm[0]) + f(dm[1]) + f(dm[2]);
                    right = f(2) + f(dm[3]) + f(dm[4]) + f(dm[5]);
                }
                left = clamp64(left, INT16_MIN, INT16_MAX);
                right = clamp64(right, INT16_MIN, INT16_MAX);
            } else {
                left = sat32(sat32(f(0) + f(4)) + f(2));
                right = sat32(sat32(f(1) + f(5)) + f(2));
                if (fn == kEight) {
                    left = sat32(left + f(6));
                    right = sat32(right + f(7));
                }
            }
            if (split) {
                put(2 * i, left);
                put(2 * i + 1, right);
                const size_t block = record - 2;
                const size_t at = 2 * frames + i * block;
                for (size_t j = 0; j < block; ++j) {
                    put(at + j, j < static_cast<size_t>(width) ? f(channel_map[j]) : 0);
                }
            } else {
                const size_t at = i * record;
                put(at, left);
                put(at + 1, right);
                if (appends) {
                    for (int32_t j = 0; j < width; ++j) put(at + 2 + j, f(channel_map[j]));
                }
            }
        }
    }

    const void *const in_arg = null_input ? nullptr : input;
    const channel_process_param *const param_arg = null_param ? nullptr : &param;
    void *const out_arg = null_output ? nullptr : output;
    switch (fn) {
        case kSix: zqcodec_6_channel_process(in_arg, param_arg, out_arg); break;
        case kEight: zqcodec_8_channel_process(in_arg, param_arg, out_arg); break;
        case kAnyToTwo: zqcodec_downmix_anyto2_process(in_arg, param_arg, out_arg); break;
    }

    static const char *const names[3] = {"zqcodec_6_channel_process", "zqcodec_8_channel_process",
                                         "zqcodec_downmix_anyto2_process"};
    for (size_t i = 0; i < out_bytes; ++i) {
        ZQ_FUZZ_CHECK(output[i] == want[i],
                      "%s: output byte %zu is 0x%02x, expected 0x%02x (%s; mode %d samples %d bit_width %d "
                      "channels %d append %d cm %s [%d %d %d %d %d %d %d %d] dm %s [%d %d %d %d %d %d] nulls in %d "
                      "param %d out %d)",
                      names[fn], i, output[i], want[i], accepted ? "accepted" : "must write nothing",
                      param.output_mode, param.samples, param.bit_width, param.channels, param.append_channels,
                      null_cm ? "null" : "", channel_map[0], channel_map[1], channel_map[2], channel_map[3],
                      channel_map[4], channel_map[5], channel_map[6], channel_map[7], null_dm ? "null" : "",
                      downmix_map[0], downmix_map[1], downmix_map[2], downmix_map[3], downmix_map[4],
                      downmix_map[5], null_input, null_param, null_output);
    }
    std::free(output);
    std::free(input);
    return 0;
}
