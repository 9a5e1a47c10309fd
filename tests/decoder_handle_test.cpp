// Decoder handle functions: every refusal with its code and with nothing
// changed, the accepted configurations, and the three queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "zq_pcm_decoder.h"

namespace {

// The three arguments are the values the functions test; the remaining fields get plain settings
// (48000 Hz, little-endian, interleaved, no framed stream). Tests that care about those overwrite
// them afterwards.
pcm_dec_config make_config(uint32_t frame_bytes, uint32_t channels, uint32_t bits) {
    pcm_dec_config c{};
    c.frame_bytes = frame_bytes;
    c.channels = channels;
    c.bits_per_sample = bits;
    c.sample_rate = 48000;
    c.big_endian = 0;
    c.interleaved = 1;
    c.framed_stream = 0;
    return c;
}

// A recognisable value for the caller's handle variable: a refusal must not
// overwrite it.
pcm_decoder *sentinel_handle() { return reinterpret_cast<pcm_decoder *>(static_cast<uintptr_t>(0x5A5A5A50u)); }

// Compares the whole structure, so a change in a field that the test does not mention is caught as
// well.
bool same_handle(const pcm_decoder &a, const pcm_decoder &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- pcm_open_decoder ------------------------------------------------------

TEST(OpenDecoder, RefusesNullPointersBeforeValues) {
    // With every tested value wrong as well, a null pointer code shows that the pointers are
    // looked at first.
    pcm_dec_config bad = make_config(0xFFFFFFFFu, 3, 7);  // every value wrong too
    pcm_dec_config good = make_config(3840, 2, 16);
    pcm_decoder *h = sentinel_handle();
    EXPECT_EQ(pcm_open_decoder(nullptr, &good), PCM_ERR_NULL_POINTER);
    EXPECT_EQ(pcm_open_decoder(nullptr, &bad), PCM_ERR_NULL_POINTER);
    EXPECT_EQ(pcm_open_decoder(&h, nullptr), PCM_ERR_NULL_POINTER);
    EXPECT_EQ(h, sentinel_handle());
    EXPECT_EQ(pcm_open_decoder(nullptr, nullptr), PCM_ERR_NULL_POINTER);
}

TEST(OpenDecoder, RefusesValuesOutsideTheAcceptedSets) {
    struct Row {
        uint32_t frame_bytes, channels, bits;
    };
    // Each row has exactly one unacceptable value, so no other test can cause the refusal. 33, 34,
    // 38 and 40 leave 1, 2, 6 and 8 modulo 32, and would pass if a shift count were cut to five
    // bits without a bound test before it. 122881 is one byte over the largest accepted frame.
    const Row rows[] = {
        // Channel counts, including ones that alias 1/2/6/8 modulo 32 and
        // ones whose bit in 0x146 would be tested past the bound.
        {3840, 0, 16}, {3840, 3, 16}, {3840, 4, 16}, {3840, 5, 16}, {3840, 7, 16}, {3840, 9, 16},
        {3840, 10, 16}, {3840, 33, 16}, {3840, 34, 16}, {3840, 38, 16}, {3840, 40, 16},
        {3840, 0x80000002u, 16}, {3840, 0xFFFFFFFFu, 16},
        // Widths, including 32 + 8 and 32 + 16.
        {3840, 2, 0}, {3840, 2, 7}, {3840, 2, 9}, {3840, 2, 12}, {3840, 2, 15}, {3840, 2, 20},
        {3840, 2, 23}, {3840, 2, 25}, {3840, 2, 32}, {3840, 2, 40}, {3840, 2, 48}, {3840, 2, 0xFFFFFFFFu},
        // Frame sizes.
        {122881, 2, 16}, {0x80000000u, 1, 8}, {0xFFFFFFFFu, 8, 24},
    };
    for (const Row &r : rows) {
        pcm_dec_config c = make_config(r.frame_bytes, r.channels, r.bits);
        // Set again for each row, so that a write by one refusal cannot be mistaken for one by the
        // next.
        pcm_decoder *h = sentinel_handle();
        EXPECT_EQ(pcm_open_decoder(&h, &c), PCM_ERR_INVALID_PARAM)
            << "frame_bytes " << r.frame_bytes << " channels " << r.channels << " bits " << r.bits;
        EXPECT_EQ(h, sentinel_handle()) << "frame_bytes " << r.frame_bytes << " channels " << r.channels
                                        << " bits " << r.bits;
    }
}

TEST(OpenDecoder, AcceptsEveryChannelWidthAndSizeAndCopiesTheConfiguration) {
    const uint32_t channel_counts[] = {1, 2, 6, 8};
    const uint32_t widths[] = {8, 16, 24};
    // Sizes need not hold whole samples: 0, 1 and 7 are accepted for every channel count and
    // width, and only the upper bound of 122880 is enforced.
    const uint32_t sizes[] = {0, 1, 7, 3840, 122879, 122880};
    // Runs from 0 to 71, one step for each of the 4 x 3 x 6 combinations, and gives the copied
    // fields different contents from round to round.
    uint32_t salt = 0;
    for (uint32_t ch : channel_counts) {
        for (uint32_t bits : widths) {
            for (uint32_t size : sizes) {
                // The untested fields take arbitrary values and are copied as given.
                pcm_dec_config c = make_config(size, ch, bits);
                c.sample_rate = 0xFFFFFFFFu - salt;
                // Takes the values 0, 1 and 2. The 2 shows that the flag is stored as given and
                // not reduced to 0 or 1.
                c.big_endian = salt % 3;
                // Unsigned multiplication wraps modulo 2^32, so this simply yields widely spread
                // bit patterns.
                c.interleaved = salt * 0x01000193u;
                // & binds tighter than ?:, so odd rounds get 1 and even rounds get 0xDEAD.
                c.framed_stream = salt & 1u ? 1u : 0xDEADu;
                ++salt;
                pcm_decoder *h = sentinel_handle();
                const pcm_status status = pcm_open_decoder(&h, &c);
                ASSERT_EQ(status, 0) << "channels " << ch << " bits " << bits << " frame_bytes " << size;
                // Success must replace the caller's variable with a real handle; the next lines
                // read through it, hence the assertions.
                ASSERT_NE(h, sentinel_handle());
                ASSERT_NE(h, nullptr);
                // Listed in the field order of pcm_decoder. The final 0 is samples_per_channel,
                // which has no counterpart in the configuration and starts empty.
                const pcm_decoder expected = {c.frame_bytes, c.channels,  c.bits_per_sample, c.sample_rate,
                                              c.big_endian,  c.interleaved, c.framed_stream,  0};
                EXPECT_TRUE(same_handle(*h, expected))
                    << "channels " << ch << " bits " << bits << " frame_bytes " << size;
                // A successful open hands the decoder to the caller, so each of the 72 has to be
                // closed here.
                pcm_close_decoder(h);
            }
        }
    }
}

// ---- pcm_reset_decoder -----------------------------------------------------

class ResetDecoder : public ::testing::Test {
protected:
    // Opens with settings unlike those of make_config, so that a field wrongly overwritten by a
    // reset stands out. Six channels are allowed when opening although a reset does not accept
    // them.
    void SetUp() override {
        pcm_dec_config c = make_config(2880, 6, 24);
        c.sample_rate = 44100;
        c.big_endian = 1;
        c.interleaved = 0;
        c.framed_stream = 1;
        ASSERT_EQ(pcm_open_decoder(&handle_, &c), 0);
        // Set by hand because no frame is decoded in these tests. 160 is what the configuration
        // implies: 2880 bytes / 3 bytes / 6 channels.
        handle_->samples_per_channel = 160;  // as left by a decoded frame
    }
    void TearDown() override { pcm_close_decoder(handle_); }
    pcm_decoder *handle_ = nullptr;
};

TEST_F(ResetDecoder, RefusalsChangeNothing) {
    struct Row {
        const char *what;
        bool null_handle, null_config;
        uint32_t frame_bytes, channels, bits;
        pcm_status expected;
    };
    // The handle is tested before the configuration pointer, so with both null the handle's code
    // wins. 6 and 8 channels are refused here although pcm_open_decoder takes them: a reset allows
    // only mono and stereo. The limits on width and frame size are the same as for opening.
    const Row rows[] = {
        {"null handle", true, false, 3840, 2, 16, PCM_ERR_NULL_HANDLE},
        {"null handle and config", true, true, 3840, 2, 16, PCM_ERR_NULL_HANDLE},
        {"null config", false, true, 3840, 2, 16, PCM_ERR_NULL_POINTER},
        {"6 channels", false, false, 3840, 6, 16, PCM_ERR_INVALID_PARAM},
        {"8 channels", false, false, 3840, 8, 16, PCM_ERR_INVALID_PARAM},
        {"0 channels", false, false, 3840, 0, 16, PCM_ERR_INVALID_PARAM},
        {"3 channels", false, false, 3840, 3, 16, PCM_ERR_INVALID_PARAM},
        {"0xFFFFFFFF channels", false, false, 3840, 0xFFFFFFFFu, 16, PCM_ERR_INVALID_PARAM},
        {"12 bits", false, false, 3840, 2, 12, PCM_ERR_INVALID_PARAM},
        {"32 bits", false, false, 3840, 2, 32, PCM_ERR_INVALID_PARAM},
        {"40 bits", false, false, 3840, 2, 40, PCM_ERR_INVALID_PARAM},
        {"0 bits", false, false, 3840, 1, 0, PCM_ERR_INVALID_PARAM},
        {"122881 bytes", false, false, 122881, 2, 16, PCM_ERR_INVALID_PARAM},
        {"0xFFFFFFFF bytes", false, false, 0xFFFFFFFFu, 1, 8, PCM_ERR_INVALID_PARAM},
    };
    // Taken once for all rows: the handle must stay as opened through the entire series of
    // refusals.
    const pcm_decoder before = *handle_;
    for (const Row &r : rows) {
        pcm_dec_config c = make_config(r.frame_bytes, r.channels, r.bits);
        EXPECT_EQ(pcm_reset_decoder(r.null_handle ? nullptr : handle_, r.null_config ? nullptr : &c), r.expected)
            << r.what;
        EXPECT_TRUE(same_handle(*handle_, before)) << r.what;
    }
}

TEST_F(ResetDecoder, AcceptsMonoAndStereoAndKeepsStreamFields) {
    struct Row {
        uint32_t frame_bytes, channels, bits;
    };
    // The rows are applied one after another to the same handle, so each reset has to replace
    // everything the previous one stored. A frame of 0 or 7 bytes is accepted here too.
    const Row rows[] = {{3840, 2, 16}, {0, 1, 8}, {122880, 2, 24}, {7, 1, 16}};
    for (const Row &r : rows) {
        pcm_dec_config c = make_config(r.frame_bytes, r.channels, r.bits);
        // Derived from the row so that the rate changes at each reset: 3840 gives 11840, 7 gives
        // 8007.
        c.sample_rate = 8000 + r.frame_bytes;
        // This line and the next borrow the channel count and the width as flag values. They are
        // out of the ordinary for flags, so a field that was skipped or normalised would show.
        c.big_endian = r.channels;
        c.interleaved = r.bits;
        c.framed_stream = 0;  // must not reach the handle
        ASSERT_EQ(pcm_reset_decoder(handle_, &c), 0) << "channels " << r.channels << " bits " << r.bits;
        // The final 1 and 160 are framed_stream and samples_per_channel from SetUp. A reset leaves
        // both alone, although the configuration asks for framed_stream 0.
        const pcm_decoder expected = {c.frame_bytes, c.channels, c.bits_per_sample, c.sample_rate,
                                      c.big_endian,  c.interleaved, 1, 160};
        EXPECT_TRUE(same_handle(*handle_, expected)) << "channels " << r.channels << " bits " << r.bits;
    }
}

// ---- pcm_dec_find_sync_word ------------------------------------------------

TEST(FindSyncWord, ReportsWhetherOneWholeFrameIsThere) {
    // Four bytes are enough even for rows that announce 122880: the function judges by the count
    // alone and must not read the data.
    uint8_t data[4] = {};
    struct Row {
        const char *what;
        uint32_t frame_bytes;
        bool null_handle, null_cursor, null_remaining, null_data;
        int32_t remaining;
        pcm_status expected;
    };
    // Negative counts must be refused before any unsigned comparison, where -1 would look like
    // 4294967295 and pass. The opposite trap is a frame size of 0x80000000, which is negative as a
    // signed value and would then seem to fit any count. A frame of 0 bytes is satisfied by a
    // count of 0.
    const Row rows[] = {
        {"null handle", 3840, true, false, false, false, 3840, PCM_ERR_NULL_HANDLE},
        {"null handle before null cursor", 3840, true, true, true, true, 3840, PCM_ERR_NULL_HANDLE},
        {"null cursor", 3840, false, true, false, false, 3840, PCM_ERR_NULL_POINTER},
        {"null remaining", 3840, false, false, true, false, 3840, PCM_ERR_NULL_POINTER},
        {"null data pointer", 3840, false, false, false, true, 3840, PCM_ERR_NULL_POINTER},
        {"exactly one frame", 3840, false, false, false, false, 3840, 0},
        {"one byte short", 3840, false, false, false, false, 3839, PCM_ERR_NOT_ENOUGH_DATA},
        {"more than a frame", 3840, false, false, false, false, 10000, 0},
        {"negative count", 3840, false, false, false, false, -1, PCM_ERR_NOT_ENOUGH_DATA},
        {"most negative count", 0, false, false, false, false, INT32_MIN, PCM_ERR_NOT_ENOUGH_DATA},
        {"empty frame, nothing left", 0, false, false, false, false, 0, 0},
        {"largest frame", 122880, false, false, false, false, 122880, 0},
        {"largest frame, one short", 122880, false, false, false, false, 122879, PCM_ERR_NOT_ENOUGH_DATA},
        // A hand-made size that reads as negative in 32 bits is still larger
        // than anything the caller can have.
        {"hand-made 2^31-byte frame", 0x80000000u, false, false, false, false, INT32_MAX, PCM_ERR_NOT_ENOUGH_DATA},
        {"hand-made 2^32-1-byte frame", 0xFFFFFFFFu, false, false, false, false, 0, PCM_ERR_NOT_ENOUGH_DATA},
    };
    for (const Row &r : rows) {
        // Built directly instead of being opened, because pcm_open_decoder refuses the two sizes
        // above 122880 that the last rows need.
        pcm_decoder h{};
        h.frame_bytes = r.frame_bytes;
        h.channels = 2;
        h.bits_per_sample = 16;
        h.interleaved = 1;
        const pcm_decoder before = h;
        // For the null data row the cursor variable itself exists but holds null; that differs
        // from the null cursor row, where no variable is passed at all.
        uint8_t *cursor = r.null_data ? nullptr : data;
        int32_t remaining = r.remaining;
        EXPECT_EQ(pcm_dec_find_sync_word(r.null_handle ? nullptr : &h, r.null_cursor ? nullptr : &cursor,
                                         r.null_remaining ? nullptr : &remaining),
                  r.expected)
            << r.what;
        // The cursor and the count are passed by address, yet the query only looks: neither moves,
        // even when a whole frame is found.
        EXPECT_EQ(cursor, r.null_data ? nullptr : data) << r.what;
        EXPECT_EQ(remaining, r.remaining) << r.what;
        EXPECT_TRUE(same_handle(h, before)) << r.what;
    }
}

// ---- pcm_dec_get_frame_info ------------------------------------------------

TEST(GetFrameInfo, RefusesNullArgumentsAndLeavesTheRecord) {
    pcm_decoder h = {3840, 2, 16, 48000, 0, 1, 0, 960};
    pcm_frame_info info;
    // Filling with 0xA5 makes any write visible. The copy is made with memcpy so that the final
    // memcmp also agrees on padding bytes.
    std::memset(&info, 0xA5, sizeof info);
    pcm_frame_info untouched;
    std::memcpy(&untouched, &info, sizeof info);
    EXPECT_EQ(pcm_dec_get_frame_info(nullptr, &info), PCM_ERR_NULL_HANDLE);
    // With both arguments null the handle's code is returned, the same order as in
    // pcm_reset_decoder.
    EXPECT_EQ(pcm_dec_get_frame_info(nullptr, nullptr), PCM_ERR_NULL_HANDLE);
    EXPECT_EQ(pcm_dec_get_frame_info(&h, nullptr), PCM_ERR_NULL_POINTER);
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
}

TEST(GetFrameInfo, ReportsTheHandleWithMonoAsTwoChannels) {
    struct Row {
        pcm_decoder handle;
        pcm_frame_info expected;
    };
    // Handles are listed as frame_bytes, channels, bits, rate, big_endian, interleaved,
    // framed_stream, samples_per_channel; the expected record as channels, rate, bits, samples,
    // interleaved. Only the channel count is altered, 1 becoming 2. The first row expects 0
    // samples although 3 bytes would hold one: the number is read from the handle, not worked out.
    // Interleaved values such as 7 pass through unchanged.
    const Row rows[] = {
        {{3, 1, 24, 44100, 1, 1, 0, 0}, {2, 44100, 24, 0, 1}},
        {{3840, 1, 16, 48000, 0, 0, 0, 1920}, {2, 48000, 16, 1920, 0}},
        {{3840, 2, 16, 48000, 0, 1, 1, 960}, {2, 48000, 16, 960, 1}},
        {{2880, 6, 24, 96000, 0, 7, 0, 160}, {6, 96000, 24, 160, 7}},
        {{7, 8, 8, 0xFFFFFFFFu, 2, 0xFFFFFFFFu, 0, 0}, {8, 0xFFFFFFFFu, 8, 0, 0xFFFFFFFFu}},
    };
    for (const Row &r : rows) {
        const pcm_decoder before = r.handle;
        pcm_frame_info info;
        // Without a known fill, a field that the function forgot to write could hold the right
        // value by chance.
        std::memset(&info, 0xA5, sizeof info);
        ASSERT_EQ(pcm_dec_get_frame_info(&r.handle, &info), 0) << "channels " << r.handle.channels;
        EXPECT_EQ(info.channels, r.expected.channels) << "channels " << r.handle.channels;
        EXPECT_EQ(info.sample_rate, r.expected.sample_rate) << "channels " << r.handle.channels;
        EXPECT_EQ(info.bits_per_sample, r.expected.bits_per_sample) << "channels " << r.handle.channels;
        EXPECT_EQ(info.samples_per_channel, r.expected.samples_per_channel) << "channels " << r.handle.channels;
        EXPECT_EQ(info.interleaved, r.expected.interleaved) << "channels " << r.handle.channels;
        // Reporting mono as two channels must not alter the handle itself, which still has to
        // describe one-channel input.
        EXPECT_TRUE(same_handle(r.handle, before));
    }
}

TEST(GetFrameInfo, ReportsZeroSamplesOnAFreshHandle) {
    // Exactly one mono 24-bit sample, so a count derived from the frame size would be 1. The 0
    // expected below shows that the field stays empty until a frame has been decoded.
    pcm_dec_config c = make_config(3, 1, 24);
    pcm_decoder *h = nullptr;
    ASSERT_EQ(pcm_open_decoder(&h, &c), 0);
    pcm_frame_info info;
    std::memset(&info, 0xA5, sizeof info);
    ASSERT_EQ(pcm_dec_get_frame_info(h, &info), 0);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.bits_per_sample, 24u);
    EXPECT_EQ(info.samples_per_channel, 0);
    EXPECT_EQ(info.sample_rate, 48000u);
    EXPECT_EQ(info.interleaved, 1u);
    pcm_close_decoder(h);
}

// ---- pcm_dec_get_sample_per_frame ------------------------------------------

TEST(GetSamplePerFrame, DividesByWidthThenChannels) {
    // The function returns a count and not a status, so a null handle is answered with 0, the same
    // value as for an empty frame.
    EXPECT_EQ(pcm_dec_get_sample_per_frame(nullptr), 0u);
    struct Row {
        uint32_t frame_bytes, channels, bits, expected;
    };
    // Both divisions drop the remainder: 47 bytes / 3 = 15, and 15 / 8 channels = 1. Two bytes of
    // 24-bit mono give 0. Mono divides by 1 here, so 3840 bytes of 16-bit input make 1920 samples,
    // even though pcm_dec_get_frame_info reports such a handle as two channels.
    const Row rows[] = {
        {3840, 2, 16, 960}, {3840, 1, 16, 1920}, {2880, 6, 24, 160}, {7, 2, 8, 3},   {0, 2, 16, 0},
        {5, 1, 16, 2},      {5, 1, 24, 1},       {2, 1, 24, 0},      {47, 8, 24, 1}, {122880, 8, 24, 5120},
        {122880, 1, 8, 122880}, {3841, 2, 16, 960},
    };
    for (const Row &r : rows) {
        pcm_dec_config c = make_config(r.frame_bytes, r.channels, r.bits);
        pcm_decoder *h = nullptr;
        ASSERT_EQ(pcm_open_decoder(&h, &c), 0);
        // No frame is decoded first: the result comes from the configured size, width and
        // channels, and is there as soon as the decoder is open.
        EXPECT_EQ(pcm_dec_get_sample_per_frame(h), r.expected)
            << "frame_bytes " << r.frame_bytes << " channels " << r.channels << " bits " << r.bits;
        pcm_close_decoder(h);
    }
}

}  // namespace
