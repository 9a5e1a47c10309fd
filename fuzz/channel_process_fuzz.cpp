// The three post-processing functions with arbitrary records and maps. The
// input buffer holds exactly samples x channels elements and the output buffer
// exactly the element count the record asks the function to write, so any
// access outside them is caught by ASan. When the record is in range the
// output must equal the shared reference model's (tests/support); when the
// call is refused (null pointer, null map the call reads, map entry outside
// the sample frame, unusable channel count) or has nothing to do (samples
// <= 0, bit_width not 16/24), a canary-filled output must stay untouched.
//
// Input: function, record fields and map entries through selectors (mostly
// in-range values, sometimes raw or out-of-range ones), then sample bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "tests/support/pcm_reference_model.h"
#include "zq_channel_process.h"

namespace {

enum Function { kSix, kEight, kAnyToTwo };

int32_t pick_map_entry(uint8_t b, int32_t width) {
    static const int32_t wild[8] = {-1, 6, 7, 8, INT32_MIN, INT32_MAX, 100, -100};
    if ((b & 0xF0) == 0xF0) return wild[b & 7];
    return b % width;
}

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

    // Which records the functions act on (the shared model's rules); the
    // others must leave the output alone.
    const zq_model::ChannelFunction model_fn = fn == kSix     ? zq_model::ChannelFunction::six
                                               : fn == kEight ? zq_model::ChannelFunction::eight
                                                              : zq_model::ChannelFunction::stereo_extraction;
    const bool accepted =
        !null_input && !null_param && !null_output && zq_model::channel_call_writes(model_fn, param);
    const size_t element = param.bit_width == 24 ? 4 : 2;
    const size_t frames = param.samples > 0 ? static_cast<size_t>(param.samples) : 0;
    const size_t in_channels = fn == kAnyToTwo ? static_cast<size_t>(param.channels) : static_cast<size_t>(width);
    // Nothing may be read from a refused call's input: it is empty.
    const size_t in_elements = accepted ? frames * in_channels : 0;

    const size_t in_bytes = in_elements * element;
    uint8_t *const input = static_cast<uint8_t *>(std::malloc(in_bytes == 0 ? 1 : in_bytes));
    for (size_t i = 0; i < in_bytes; ++i) input[i] = in.empty() ? static_cast<uint8_t>(i * 53 + 7) : in.u8();
    zq_model::Values values(in_elements);
    for (size_t i = 0; i < in_elements; ++i) values[i] = zq_model::read_le_signed(input + i * element, element);
    const zq_model::Values expected = accepted ? zq_model::channel_process(model_fn, param, values) : zq_model::Values{};

    // An accepted call's output buffer holds exactly what it must write; a
    // refused call gets a canary buffer as large as the widest record would
    // need.
    const size_t out_elements = accepted ? expected.size() : (frames > 0 ? frames : 1) * 10;
    const size_t out_bytes = out_elements * element;
    uint8_t *const output = static_cast<uint8_t *>(std::malloc(out_bytes));
    for (size_t i = 0; i < out_bytes; ++i) output[i] = static_cast<uint8_t>(0xC3 ^ (i * 11));
    std::vector<uint8_t> want(output, output + out_bytes);
    for (size_t i = 0; i < expected.size(); ++i) zq_model::write_le(want.data() + i * element, expected[i], element);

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
