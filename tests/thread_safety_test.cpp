// Many decoders on many threads at once: the decode operation of the entry
// record (raw PCM in several layouts, big-endian, and the framed stream), the
// decoder core with planar output, the post-processing functions and the
// memory functions. Every job's complete output is first produced on one
// thread; then every thread runs every job repeatedly on its own handles and
// buffers and must reproduce it byte for byte. Under ThreadSanitizer
// (scripts/run_tsan.sh) the same run also proves that no call touches shared
// mutable state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "entry_decoder.h"
#include "zq_audio_decode.h"
#include "zq_channel_process.h"
#include "zq_pcm_decoder.h"
#include "zq_secure_memory.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zq_test::make_wav_format;

// Yields the same n bytes for the same seed, so a job repeated on another thread gets identical
// input. The + 1 gives seed 0 a nonzero start; a zero state would stay zero through every xorshift
// step.
Bytes pseudo_random(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

// Adds the object's bytes as they lie in memory, padding and pointers included. Whatever differs
// between two equal runs has to be cleared first, as decode_stream does with the buffer address.
template <typename T>
void append(Bytes &out, const T &value) {
    static_assert(std::is_trivially_copyable<T>::value, "plain records only");
    const auto *p = reinterpret_cast<const uint8_t *>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// run is called by many threads at once on the same object, so it may only read what it captured
// and must create its handles and buffers itself. name only labels failures.
struct Job {
    std::string name;
    std::function<Bytes()> run;
};

// Decodes a whole stream through the entry record in 1000-byte packets and
// returns every status, record and PCM frame.
Bytes decode_stream(const wav_format &fmt, const Bytes &stream_in) {
    Bytes digest;
    Bytes stream = stream_in;  // big-endian frames are swapped in place: a private copy
    const codec_entry &entry = zq_audio_decode_entry;
    const decode_open_param param = zq_test::make_open_param(fmt);
    void *handle = nullptr;
    const zq_dec_status opened = entry.init_decoder(&handle, &param);
    append(digest, opened);
    // The failure is non-fatal, so the job still returns; its digest then holds nothing but the
    // status.
    if (opened != 0 || handle == nullptr) {
        ADD_FAILURE() << "set-up failed: " << opened;
        return digest;
    }
    uint32_t max_pcm = 0;
    append(digest, entry.get_max_pcm_out_size(handle, &max_pcm));
    Bytes pcm(max_pcm);
    Bytes pending;
    size_t fed = 0;
    // Status 0 means a frame came out, so the loop calls again without new input; another status
    // is taken as a want of data and adds up to 1000 bytes. The loop ends when such a status comes
    // after the whole stream was fed. The first call therefore has no input at all.
    for (;;) {
        decode_in_packet packet{0, pending.data(), static_cast<int32_t>(pending.size())};
        uint8_t empty = 0;
        // data() of an empty vector may be null; the decoder gets a valid address with length 0
        // instead.
        if (pending.empty()) packet.payload = &empty;
        decode_out_frame out;
        std::memset(&out, 0, sizeof out);
        out.pcm_buffer = pcm.data();
        // The whole buffer is compared, not just the part a frame filled, so old PCM is wiped
        // first.
        std::fill(pcm.begin(), pcm.end(), 0);
        const zq_dec_status status = entry.decode_frame(handle, &packet, &out);
        append(digest, status);
        out.pcm_buffer = nullptr;  // the address differs between runs
        append(digest, out);
        // The decoder reports what it took by moving payload forward. With nothing pending,
        // payload points at the local byte and a difference to pending would be meaningless.
        const size_t consumed = pending.empty() ? 0 : static_cast<size_t>(packet.payload - pending.data());
        if (status == 0) digest.insert(digest.end(), pcm.begin(), pcm.end());
        pending.erase(pending.begin(), pending.begin() + consumed);
        if (status == 0) continue;
        if (fed == stream.size()) break;
        const size_t chunk = std::min<size_t>(1000, stream.size() - fed);
        pending.insert(pending.end(), stream.begin() + fed, stream.begin() + fed + chunk);
        fed += chunk;
    }
    append(digest, entry.de_init(handle));
    return digest;
}

// Decodes `frames` frames with the core directly (planar layouts included),
// output sized by the largest a frame can write, 40 bytes per sample frame.
Bytes core_decode(const pcm_dec_config &config, unsigned frames, uint32_t seed) {
    Bytes digest;
    pcm_decoder *handle = nullptr;
    const pcm_status opened = pcm_open_decoder(&handle, &config);
    append(digest, opened);
    if (opened != 0 || handle == nullptr) {
        ADD_FAILURE() << "open failed: " << opened;
        return digest;
    }
    Bytes input = pseudo_random(static_cast<size_t>(config.frame_bytes) * frames + 1, seed);
    // A sample frame takes at least one input byte, so frame_bytes is an upper bound for their
    // number: 1920 bytes of 16-bit stereo are 480 sample frames, 19200 bytes at most, against
    // 76864 allocated.
    Bytes output(static_cast<size_t>(config.frame_bytes) * 40 + 64);
    uint8_t *cursor = input.data() + 1;  // odd input address on purpose
    int32_t remaining = static_cast<int32_t>(config.frame_bytes * frames);
    for (unsigned f = 0; f < frames; ++f) {
        std::fill(output.begin(), output.end(), 0);
        append(digest, pcm_dec_find_sync_word(handle, &cursor, &remaining));
        append(digest, pcm_dec_decode_frame(handle, &cursor, &remaining, output.data()));
        pcm_frame_info info;
        append(digest, pcm_dec_get_frame_info(handle, &info));
        append(digest, info);
        digest.insert(digest.end(), output.begin(), output.end());
    }
    append(digest, remaining);
    digest.insert(digest.end(), input.begin(), input.end());  // the swapped input too
    pcm_close_decoder(handle);
    return digest;
}

// which picks the function and with it the input width: 0 reads six channels, 1 eight, 2 as many
// as channels says. Elements take 4 bytes for 24-bit and 2 otherwise, so which 0 at 16 bits gets
// 300 * 6 * 2 = 3600 input bytes and 6000 zeroed output bytes, returned whole.
Bytes postproc_run(int which, int32_t bit_width, int32_t mode, int32_t channels, int32_t append_channels,
                   uint32_t seed) {
    const int32_t n = 300;
    const size_t element = bit_width == 24 ? 4 : 2;
    const int32_t in_channels = which == 0 ? 6 : which == 1 ? 8 : channels;
    Bytes input = pseudo_random(static_cast<size_t>(n) * in_channels * element, seed);
    Bytes output(static_cast<size_t>(n) * 10 * element, 0);
    const int32_t channel_map[8] = {5, 4, 3, 2, 1, 0, 7, 6};
    const int32_t six_map[8] = {2, 0, 1, 5, 4, 3, 0, 0};
    const int32_t downmix6[6] = {0, 4, 1, 5, 0, 0};
    const int32_t downmix8[6] = {0, 4, 6, 1, 5, 7};
    // param keeps pointers to these local maps, so they must outlive the call below.
    channel_process_param param{mode, n, bit_width, channels, append_channels, which == 1 ? channel_map : six_map,
                                which == 1 ? downmix8 : downmix6};
    if (which == 0) zqcodec_6_channel_process(input.data(), &param, output.data());
    if (which == 1) zqcodec_8_channel_process(input.data(), &param, output.data());
    if (which == 2) zqcodec_downmix_anyto2_process(input.data(), &param, output.data());
    return output;
}

Bytes memory_run(uint32_t seed) {
    Bytes digest;
    Bytes block = pseudo_random(640, seed);
    using CopyFn = zq_mem_result (*)(void *, uint32_t, const void *, uint32_t);
    using FillFn = zq_mem_result (*)(void *, uint32_t, int32_t, uint32_t);
    const CopyFn copies[3] = {zq_memcpy_s, zq_memcpy_sOptAsm, zq_memcpy_sOptTc};
    const FillFn fills[3] = {zq_memset_s, zq_memset_sOptAsm, zq_memset_sOptTc};
    for (uint32_t i = 0; i < 200; ++i) {
        // d stays within 0..199 and s within 256..455, so the farthest range named ends at 455 +
        // 79 = 534 of 640. Some counts exceed the destination size passed: at i = 21 the copy asks
        // for 67 against 64, at i = 4 the fill asks for 44 against 40.
        const uint32_t d = (i * 37) % 200, s = 256 + (i * 53) % 200, count = (i * 7) % 80;
        append(digest, copies[i % 3](block.data() + d, 64 + (i % 3) * 8, block.data() + s, count));
        append(digest, fills[i % 3](block.data() + s, 40, static_cast<int32_t>(i * 29), (i * 11) % 48));
        append(digest, copies[(i + 1) % 3](block.data() + d, 64, block.data() + d + 3, 8));  // overlap: cleared
    }
    digest.insert(digest.end(), block.begin(), block.end());
    return digest;
}

// The lambdas that need a stream capture their own copy of it, so the jobs outlive the local
// vectors.
std::vector<Job> make_jobs() {
    std::vector<Job> jobs;
    const Bytes raw = pseudo_random(60000, 7);
    jobs.push_back({"entry stereo16 48k", [raw] { return decode_stream(make_wav_format(2, 48000, 16), raw); }});
    jobs.push_back({"entry mono8 8k", [raw] { return decode_stream(make_wav_format(1, 8000, 8), raw); }});
    jobs.push_back({"entry 6ch24 BE 16k", [raw] { return decode_stream(make_wav_format(6, 16000, 24, ZQ_WAV_EXT_BIG_ENDIAN), raw); }});
    jobs.push_back({"entry 8ch16 22k", [raw] { return decode_stream(make_wav_format(8, 22050, 16), raw); }});
    jobs.push_back({"entry stereo24 BE 44k", [raw] { return decode_stream(make_wav_format(2, 44100, 24, ZQ_WAV_EXT_BIG_ENDIAN), raw); }});
    Bytes framed;
    for (int f = 0; f < 12; ++f) {
        Bytes frame = pseudo_random(1924, 100 + f);
        // Bytes 0, 1 and 3 are set while byte 2 stays pseudo-random; byte 3 alternates between
        // 0x00 and 0x08, starting with 0x00. Twelve frames of 1924 bytes and 3 noise bytes make
        // 23091, so 1000-byte packets cut across frames.
        frame[0] = 0xA0;
        frame[1] = 0x06;
        frame[3] = (f % 2) ? 0x08 : 0x00;
        if (f == 5) framed.insert(framed.end(), {1, 2, 3});  // noise between frames
        framed.insert(framed.end(), frame.begin(), frame.end());
    }
    jobs.push_back({"entry framed", [framed] { return decode_stream(make_wav_format(2, 0, 0, ZQ_WAV_EXT_FRAMED_STREAM), framed); }});
    jobs.push_back({"core stereo16 planar", [] { return core_decode({1920, 2, 16, 48000, 0, 0, 0}, 6, 11); }});
    jobs.push_back({"core mono24 BE planar", [] { return core_decode({1443, 1, 24, 48000, 1, 0, 0}, 5, 12); }});
    jobs.push_back({"core 6ch24 BE planar", [] { return core_decode({2880, 6, 24, 8000, 1, 0, 0}, 4, 13); }});
    jobs.push_back({"core 8ch8 planar", [] { return core_decode({1280, 8, 8, 8000, 0, 0, 0}, 4, 14); }});
    jobs.push_back({"core 6ch16 interleaved", [] { return core_decode({1920, 6, 16, 8000, 0, 1, 0}, 4, 15); }});
    jobs.push_back({"post 6ch split 16", [] { return postproc_run(0, 16, 1, 8, 0, 21); }});
    jobs.push_back({"post 6ch records 24", [] { return postproc_run(0, 24, 0, 0, 1, 22); }});
    jobs.push_back({"post 8ch split 24", [] { return postproc_run(1, 24, 1, 0, 0, 23); }});
    jobs.push_back({"post 8ch records 16", [] { return postproc_run(1, 16, 0, 0, 1, 24); }});
    jobs.push_back({"post any to 2", [] { return postproc_run(2, 16, 0, 5, 0, 25); }});
    jobs.push_back({"memory", [] { return memory_run(31); }});
    return jobs;
}

TEST(ThreadSafety, ConcurrentDecodersReproduceTheSingleThreadedOutput) {
    const std::vector<Job> jobs = make_jobs();
    std::vector<Bytes> reference;
    for (const Job &job : jobs) reference.push_back(job.run());
    // A job that broke off early would match itself on every thread; the size check catches that.
    for (size_t j = 0; j < jobs.size(); ++j) EXPECT_GT(reference[j].size(), 64u) << jobs[j].name;

    const unsigned threads = 16;
    const unsigned rounds = 6;
    // One list per thread needs no lock; the lists are read only after the joins below.
    std::vector<std::vector<std::string>> failures(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it; jobs and reference are
        // shared but only read.
        pool.emplace_back([&, t] {
            for (unsigned r = 0; r < rounds; ++r) {
                for (size_t k = 0; k < jobs.size(); ++k) {
                    const size_t j = (k + t) % jobs.size();  // threads start on different jobs
                    if (jobs[j].run() != reference[j]) {
                        failures[t].push_back(jobs[j].name + " (thread " + std::to_string(t) + ", round " +
                                              std::to_string(r) + ")");
                    }
                }
            }
        });
    }
    for (std::thread &th : pool) th.join();
    for (unsigned t = 0; t < threads; ++t) {
        for (const std::string &f : failures[t]) ADD_FAILURE() << "output differs from the single-threaded run: " << f;
    }
}

}  // namespace
