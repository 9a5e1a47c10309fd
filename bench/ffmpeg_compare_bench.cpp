// Our paths beside FFmpeg doing the same job on the same 48 kHz frames, in
// the same run, through FFmpeg's public API. Each row times ours (the Time
// column) and then FFmpeg for as many calls:
//
//   base_ns           FFmpeg's time per call
//   ours_over_theirs  our time / FFmpeg's (below 1: we are faster)
//
//   ffmpeg/<codec>/<ch>ch        our decode call through the entry record beside
//                                one packet through avcodec_send_packet /
//                                avcodec_receive_frame of FFmpeg's PCM decoder
//   swr/<ch>ch-to-2ch/<bits>bit  our stereo downmix of interleaved samples
//                                (zqcodec_6/8_channel_process, pair only) beside
//                                swr_convert from 5.1 / 7.1 to stereo
//   ffmpeg+swr/<codec>/<ch>ch    our 6/8-channel decode call (downmix and channel
//                                blocks) beside FFmpeg's decode plus swr_convert
//
// FFmpeg gives what its decoders give: u8 stays unsigned 8-bit, mono stays
// mono, 24-bit becomes 32-bit; we give 16-bit stereo for mono and stereo.
// Built only when pkg-config finds libavcodec, libswresample and libavutil.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "bench_common.h"
#include "zq_channel_process.h"

namespace {

using namespace zq_bench;

constexpr uint32_t kRate = 48000;

// One FFmpeg PCM decoder with a packet holding one frame.
class FfmpegDecoder {
  public:
    FfmpegDecoder(AVCodecID id, int channels, const uint8_t *data, int size) {
        const AVCodec *codec = avcodec_find_decoder(id);
        if (codec == nullptr) return;
        ctx_ = avcodec_alloc_context3(codec);
        if (ctx_ == nullptr) return;
        av_channel_layout_default(&ctx_->ch_layout, channels);
        ctx_->sample_rate = static_cast<int>(kRate);
        if (avcodec_open2(ctx_, codec, nullptr) < 0) return;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (packet_ == nullptr || frame_ == nullptr || av_new_packet(packet_, size) < 0) return;
        std::memcpy(packet_->data, data, static_cast<std::size_t>(size));
        ready_ = true;
    }
    ~FfmpegDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&ctx_);
    }
    FfmpegDecoder(const FfmpegDecoder &) = delete;
    FfmpegDecoder &operator=(const FfmpegDecoder &) = delete;

    bool ready() const { return ready_; }
    // Decodes the packet; the frame stays referenced until the next call.
    bool decode() {
        av_frame_unref(frame_);
        return avcodec_send_packet(ctx_, packet_) == 0 && avcodec_receive_frame(ctx_, frame_) == 0;
    }
    const AVFrame *frame() const { return frame_; }

  private:
    AVCodecContext *ctx_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    bool ready_ = false;
};

// libswresample remixing `channels` to stereo in one sample format.
class Downmixer {
  public:
    Downmixer(int channels, AVSampleFormat fmt) {
        AVChannelLayout in{}, out{};
        av_channel_layout_default(&in, channels);
        av_channel_layout_default(&out, 2);
        ready_ = swr_alloc_set_opts2(&swr_, &out, fmt, static_cast<int>(kRate), &in, fmt, static_cast<int>(kRate), 0,
                                     nullptr) == 0 &&
                 swr_init(swr_) == 0;
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
    }
    ~Downmixer() { swr_free(&swr_); }
    Downmixer(const Downmixer &) = delete;
    Downmixer &operator=(const Downmixer &) = delete;
    bool ready() const { return ready_; }
    int convert(const uint8_t *in, uint8_t *out, int frames) {
        const uint8_t *inputs[1] = {in};
        uint8_t *outputs[1] = {out};
        return swr_convert(swr_, outputs, frames, inputs, frames);
    }

  private:
    SwrContext *swr_ = nullptr;
    bool ready_ = false;
};

struct Codec {
    const char *name;
    AVCodecID id;
    uint16_t bits;
    bool big_endian;
};

const Codec kCodecs[] = {
    {"pcm_u8", AV_CODEC_ID_PCM_U8, 8, false},         {"pcm_s16le", AV_CODEC_ID_PCM_S16LE, 16, false},
    {"pcm_s16be", AV_CODEC_ID_PCM_S16BE, 16, true},   {"pcm_s24le", AV_CODEC_ID_PCM_S24LE, 24, false},
    {"pcm_s24be", AV_CODEC_ID_PCM_S24BE, 24, true},
};

void bm_decode(benchmark::State &state, Codec c, uint16_t channels) {
    const uint32_t n = frame_samples(kRate);
    const int32_t frame_bytes = static_cast<int32_t>(n * channels * c.bits / 8u);
    Buffer in(static_cast<std::size_t>(frame_bytes));
    fill_signal(in.data(), in.size());
    FfmpegDecoder theirs(c.id, channels, in.data(), frame_bytes);
    EntryDecoder ours(channels, kRate, c.bits, c.big_endian ? ZQ_WAV_EXT_BIG_ENDIAN : 0);
    if (!theirs.ready() || !theirs.decode() || theirs.frame()->nb_samples != static_cast<int>(n))
        return state.SkipWithError("FFmpeg's decoder did not decode the frame");
    if (!ours.ok() || ours.decode(in.data(), frame_bytes) != 0) return state.SkipWithError("our decode call failed");
    run_beside(
        state, [&] { benchmark::DoNotOptimize(ours.decode(in.data(), frame_bytes)); },
        [&] { benchmark::DoNotOptimize(theirs.decode()); }, std::string("FFmpeg ") + c.name,
        entry_out_bytes(channels, c.bits, n), "ours_over_theirs");
}

// Stereo downmix of interleaved 16-bit (int16) or 24-bit (int32) samples.
void bm_downmix(benchmark::State &state, int channels, int bits) {
    const int32_t n = static_cast<int32_t>(frame_samples(kRate));
    const std::size_t w = bits == 24 ? 4 : 2;
    Buffer in(static_cast<std::size_t>(n) * static_cast<std::size_t>(channels) * w);
    Buffer ours_out(2 * static_cast<std::size_t>(n) * w, kOutputPageOffset);
    Buffer theirs_out(2 * static_cast<std::size_t>(n) * w, kOutputPageOffset);
    fill_signal(in.data(), in.size());
    static const int32_t cm6[6] = {0, 1, 3, 2, 4, 5};
    static const int32_t cm8[8] = {0, 1, 3, 2, 4, 5, 6, 7};
    static const int32_t dm6[4] = {0, 4, 1, 5};
    static const int32_t dm8[6] = {0, 4, 6, 1, 5, 7};
    const channel_process_param p{0, n, bits, channels, 0, channels == 8 ? cm8 : cm6, channels == 8 ? dm8 : dm6};
    auto ours = [&] {
        if (channels == 8)
            zqcodec_8_channel_process(in.data(), &p, ours_out.data());
        else
            zqcodec_6_channel_process(in.data(), &p, ours_out.data());
    };
    Downmixer swr(channels, bits == 24 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16);
    if (!swr.ready() || swr.convert(in.data(), theirs_out.data(), n) != n)
        return state.SkipWithError("libswresample did not convert the frame");
    run_beside(
        state, ours, [&] { benchmark::DoNotOptimize(swr.convert(in.data(), theirs_out.data(), n)); },
        "libswresample " + std::to_string(channels) + "ch to stereo", 2 * static_cast<std::size_t>(n) * w,
        "ours_over_theirs");
}

// A 6/8-channel frame to stereo: our decode call (downmix plus channel
// blocks) beside FFmpeg's decoder followed by libswresample.
void bm_decode_downmix(benchmark::State &state, Codec c, uint16_t channels) {
    const uint32_t n = frame_samples(kRate);
    const int32_t frame_bytes = static_cast<int32_t>(n * channels * c.bits / 8u);
    Buffer in(static_cast<std::size_t>(frame_bytes));
    fill_signal(in.data(), in.size());
    FfmpegDecoder theirs(c.id, channels, in.data(), frame_bytes);
    EntryDecoder ours(channels, kRate, c.bits, c.big_endian ? ZQ_WAV_EXT_BIG_ENDIAN : 0);
    if (!theirs.ready() || !theirs.decode()) return state.SkipWithError("FFmpeg's decoder did not decode the frame");
    const AVSampleFormat fmt = static_cast<AVSampleFormat>(theirs.frame()->format);
    Downmixer swr(channels, fmt);
    Buffer stereo(2 * n * static_cast<std::size_t>(av_get_bytes_per_sample(fmt)), kOutputPageOffset);
    if (!swr.ready() || swr.convert(theirs.frame()->extended_data[0], stereo.data(), static_cast<int>(n)) !=
                            static_cast<int>(n))
        return state.SkipWithError("libswresample did not convert the frame");
    if (!ours.ok() || ours.decode(in.data(), frame_bytes) != 0) return state.SkipWithError("our decode call failed");
    run_beside(
        state, [&] { benchmark::DoNotOptimize(ours.decode(in.data(), frame_bytes)); },
        [&] {
            theirs.decode();
            benchmark::DoNotOptimize(
                swr.convert(theirs.frame()->extended_data[0], stereo.data(), static_cast<int>(n)));
        },
        std::string("FFmpeg ") + c.name + " + libswresample", entry_out_bytes(channels, c.bits, n),
        "ours_over_theirs");
}

bool register_all() {
    for (uint16_t channels : {1, 2, 6, 8})
        for (const Codec &c : kCodecs)
            add_row(
                (std::string("ffmpeg/") + c.name + "/" + std::to_string(channels) + "ch").c_str(), bm_decode, c,
                channels);
    for (int channels : {6, 8})
        for (int bits : {16, 24})
            add_row(
                ("swr/" + std::to_string(channels) + "ch-to-2ch/" + std::to_string(bits) + "bit").c_str(),
                bm_downmix, channels, bits);
    for (uint16_t channels : {6, 8})
        for (const Codec &c : kCodecs)
            if (c.bits != 8)
                add_row(
                    (std::string("ffmpeg+swr/") + c.name + "/" + std::to_string(channels) + "ch").c_str(),
                    bm_decode_downmix, c, channels);
    return true;
}

const bool registered = register_all();

}  // namespace
