// A host that loads the plug-in, decodes one frame and unloads it, a thousand
// times over. Each round must decode correctly and leave nothing behind: the
// module must really go away at dlclose (nothing pins it in memory), and in
// the sanitizer build LeakSanitizer checks at exit that no handle or other
// allocation survived the rounds.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "entry_decoder.h"
#include "zq_audio_decode.h"

namespace {

// About 0.1 s natively and 2 s on 32-bit ARM under the emulator: the full
// count everywhere.
constexpr int kRounds = 1000;

TEST(PluginReload, LoadDecodeUnloadAThousandTimes) {
    // One 16-bit stereo frame at 8000 Hz: 160 sample frames, 640 bytes. Its
    // little-endian samples come out unchanged.
    std::vector<uint8_t> frame(640);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);

    const wav_format fmt = zq_test::make_wav_format(2, 8000, 16);
    const decode_open_param param = zq_test::make_open_param(fmt);

    int failed_rounds = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        void *module = dlopen(ZQ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << "round " << round << ": " << dlerror();
        const auto *entry = static_cast<const codec_entry *>(dlsym(module, "zq_audio_decode_entry"));
        ASSERT_NE(entry, nullptr) << "round " << round;

        void *handle = nullptr;
        const zq_dec_status opened = entry->init_decoder(&handle, &param);
        uint32_t max_pcm = 0;
        const zq_dec_status sized = entry->get_max_pcm_out_size(handle, &max_pcm);
        std::vector<uint8_t> pcm(max_pcm);
        std::vector<uint8_t> input(frame);
        decode_in_packet packet{0, input.data(), static_cast<int32_t>(input.size())};
        decode_out_frame out;
        std::memset(&out, 0, sizeof out);
        out.pcm_buffer = pcm.data();
        const zq_dec_status decoded = opened == 0 ? entry->decode_frame(handle, &packet, &out) : opened;
        const zq_dec_status closed = opened == 0 ? entry->de_init(handle) : opened;
        const int unloaded = dlclose(module);
        void *still_there = dlopen(ZQ_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (still_there != nullptr) dlclose(still_there);

        const bool ok = opened == 0 && sized == 0 && max_pcm == 160 * 40 && decoded == 0 && closed == 0 &&
                        packet.payload_len == 0 && out.samples_per_channel == 160 &&
                        pcm.size() >= frame.size() && std::memcmp(pcm.data(), frame.data(), frame.size()) == 0 &&
                        unloaded == 0 && still_there == nullptr;
        if (!ok) {
            ++failed_rounds;
            if (failed_rounds <= 5) {
                ADD_FAILURE() << "round " << round << ": set-up " << opened << ", size query " << sized << " ("
                              << max_pcm << "), decode " << decoded << ", samples " << out.samples_per_channel
                              << ", left " << packet.payload_len << ", tear-down " << closed << ", dlclose "
                              << unloaded << ", still loaded after dlclose " << (still_there != nullptr);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(failed_rounds, 0) << "of " << kRounds << " rounds";
    std::printf("%d load/decode/unload rounds in %.2f s\n", kRounds, seconds);
}

}  // namespace
