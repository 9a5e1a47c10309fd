/*
 * Writes decoded frames to up to three outputs: the stereo signal or downmix, the separate
 * channels in a chosen order, and the raw bytes. The constructor works out where each output
 * channel sits in a decoded block, and on_frame opens the writers at the first frame, since rate
 * and element width are known only then. For 6/8-channel frames it also compares the downmix with
 * the exact sums to count clipped elements. finish must follow the last frame to complete the
 * files.
 */
#include "decoded_output.h"

#include <cstring>
#include <limits>
#include <utility>

#include "channel_layout.h"

namespace zq_host {
namespace {

// Copies through memcpy because the byte buffer need not be aligned for T.
template <typename T>
T load(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Downmix elements that differ from the exact sum of their terms: the
// plug-in saturated them (16- and 8-bit sums clamp once; 32-bit sums
// saturate after every addition, so a sum can also end up off the exact
// value without sitting at the limit).
template <typename T>
uint64_t count_clipped(const uint8_t *pcm, uint32_t frames, uint32_t keep, double &peak)
{
    int64_t largest = 0;
    // The blocks follow the downmix of the whole frame, so the offset uses `frames` even when
    // `keep` is smaller.
    const uint8_t *blocks = pcm + size_t{2} * frames * sizeof(T);
    uint64_t clipped = 0;
    for (uint32_t i = 0; i < keep; ++i) {
        const uint8_t *b = blocks + size_t{i} * 8u * sizeof(T);
        // Block slot 2 is the front centre, which goes to both sides; slot 3, the LFE, is in
        // neither sum. The sums are 64-bit, so four 32-bit terms cannot overflow.
        const int64_t shared = load<T>(b + 2 * sizeof(T));
        const int64_t left = int64_t{load<T>(b)} + load<T>(b + 4 * sizeof(T)) + shared + load<T>(b + 6 * sizeof(T));
        const int64_t right =
            int64_t{load<T>(b + sizeof(T))} + load<T>(b + 5 * sizeof(T)) + shared + load<T>(b + 7 * sizeof(T));
        // With 16-bit terms 20000 + 10000 + 5000 + 0 the exact sum is 35000 while the element can
        // hold at most 32767, so it counts as clipped. Left and right count separately, and one
        // frame can add two.
        const bool left_off = load<T>(pcm + size_t{2} * i * sizeof(T)) != left;
        const bool right_off = load<T>(pcm + (size_t{2} * i + 1u) * sizeof(T)) != right;
        clipped += static_cast<uint64_t>(left_off) + static_cast<uint64_t>(right_off);
        if (left_off || right_off) {
            const int64_t l = left < 0 ? -left : left;
            const int64_t r = right < 0 ? -right : right;
            largest = l > largest ? l : largest;
            largest = r > largest ? r : largest;
        }
    }
    // Peak is the exact sum relative to full scale: 35000 / 32767 is about 1.07. Without a clipped
    // element `largest` stays 0 and the caller's peak is left as it was.
    const double ratio = static_cast<double>(largest) / static_cast<double>(std::numeric_limits<T>::max());
    peak = ratio > peak ? ratio : peak;
    return clipped;
}

// The blocks of the first `keep` sample frames, gathered into the file's
// channel order.
template <typename T>
void gather_channels(const uint8_t *blocks, uint32_t keep, const std::vector<uint32_t> &position, uint8_t *dst)
{
    const size_t c = position.size();
    for (uint32_t i = 0; i < keep; ++i) {
        const uint8_t *b = blocks + size_t{i} * 8u * sizeof(T);
        for (size_t k = 0; k < c; ++k) {
            // position[k] is the block slot of output channel k. Elements are copied bit for bit;
            // T matters only for its size.
            std::memcpy(dst + (i * c + k) * sizeof(T), b + position[k] * sizeof(T), sizeof(T));
        }
    }
}

}  // namespace

DecodedOutput::DecodedOutput(const StreamParams &params, OutputTarget stereo, OutputTarget channels,
                             OutputTarget raw, const std::vector<uint32_t> &to_plugin,
                             const std::vector<uint32_t> &channels_order, const std::vector<int> &channels_map)
    : params_(params),
      stereo_target_(std::move(stereo)),
      channels_target_(std::move(channels)),
      raw_target_(std::move(raw)),
      file_map_(channels_map)
{
    // Block position p holds plug-in position kBlockOrder[p], which holds
    // file channel to_plugin[kBlockOrder[p]].
    std::vector<uint32_t> block_of(to_plugin.size(), 0);
    // Inverts the routing. For 5.1 in WAV order, to_plugin is 0 1 3 2 4 5: block slot 2 holds
    // position 3, which carries file channel 2, so block_of[2] is 2 and the two exchanges cancel.
    // With six channels, slots 6 and 7 are skipped. The entries of to_plugin must be below its
    // size, as they index block_of.
    for (uint32_t p = 0; p < 8; ++p) {
        const uint32_t position = kBlockOrder[p];
        if (position < to_plugin.size()) {
            block_of[to_plugin[position]] = p;
        }
    }
    for (uint32_t file_channel : channels_order) {
        // A file channel outside the table gets slot 0, which keeps the later block reads in
        // range.
        block_of_file_channel_.push_back(file_channel < block_of.size() ? block_of[file_channel] : 0u);
    }
}

DecodedOutput::~DecodedOutput() = default;

bool DecodedOutput::open_files(const decode_out_frame &out, const FrameLayout &layout, std::string &error)
{
    opened_ = true;
    rate_ = out.out_sample_rate;
    if (stereo_target_.wanted) {
        // The target's setup is copied, then the values known from the stream replace those in the
        // copy.
        WriterSetup setup = stereo_target_.setup;
        setup.channels = 2;
        setup.rate = rate_;
        setup.element_bytes = layout.element_bytes;
        stereo_ = open_writer(setup, error);
        if (!stereo_) {
            return false;
        }
    }
    if (channels_target_.wanted) {
        WriterSetup setup = channels_target_.setup;
        setup.channels = static_cast<uint32_t>(block_of_file_channel_.size());
        setup.rate = rate_;
        setup.element_bytes = layout.element_bytes;
        setup.channel_map = file_map_;
        channels_ = open_writer(setup, error);
        if (!channels_) {
            return false;
        }
    }
    if (raw_target_.wanted) {
        WriterSetup setup = raw_target_.setup;
        setup.type = "raw";
        // One channel of one-byte elements makes a writer frame equal to a byte, so on_frame can
        // pass byte counts as frame counts.
        setup.channels = 1;
        setup.element_bytes = 1;
        raw_ = open_writer(setup, error);
        if (!raw_) {
            return false;
        }
    }
    return true;
}

bool DecodedOutput::on_frame(const decode_out_frame &out, const FrameLayout &layout, const uint8_t *pcm,
                             uint32_t keep, std::string &error)
{
    if (!opened_ && !open_files(out, layout, error)) {
        return false;
    }
    // Only the first change is reported, as a non-empty warning blocks later ones. Samples are
    // still written, without resampling.
    if (out.out_sample_rate != rate_ && warning_.empty()) {
        warning_ = "the sample rate changes from " + std::to_string(rate_) + " to " +
                   std::to_string(out.out_sample_rate) + " Hz; the output files keep " + std::to_string(rate_) +
                   " Hz";
    }
    const uint32_t eb = layout.element_bytes;
    if (raw_) {
        // The bytes of a frame of `keep` sample frames: its downmix pairs, then its blocks.
        const size_t pairs = size_t{2} * keep * eb;
        if (!raw_->write(pcm, pairs, error)) {
            return false;
        }
        // Skips the downmix pairs beyond `keep`. With 1024 frames, 1000 kept and 2-byte elements,
        // 4000 bytes of pairs are written and the blocks are read from offset 4096.
        if (layout.multichannel &&
            !raw_->write(pcm + size_t{2} * layout.frames * eb, size_t{keep} * layout.block_width * eb, error)) {
            return false;
        }
    }
    // Mono and stereo frames, and the downmix region of 6/8-channel frames,
    // are 2 * frames interleaved elements at the start of the buffer.
    if (stereo_ && !stereo_->write(pcm, keep, error)) {
        return false;
    }
    if (layout.multichannel) {
        // Counted whether or not a file is written; the total and the peak run over the whole
        // stream.
        clipped_ += eb == 1   ? count_clipped<int8_t>(pcm, layout.frames, keep, peak_)
                    : eb == 2 ? count_clipped<int16_t>(pcm, layout.frames, keep, peak_)
                              : count_clipped<int32_t>(pcm, layout.frames, keep, peak_);
        if (channels_) {
            const uint8_t *blocks = pcm + size_t{2} * layout.frames * eb;
            // The buffer is a member, so its memory is reused from frame to frame.
            scratch_.resize(size_t{keep} * block_of_file_channel_.size() * eb);
            if (eb == 1) {
                gather_channels<int8_t>(blocks, keep, block_of_file_channel_, scratch_.data());
            } else if (eb == 2) {
                gather_channels<int16_t>(blocks, keep, block_of_file_channel_, scratch_.data());
            } else {
                gather_channels<int32_t>(blocks, keep, block_of_file_channel_, scratch_.data());
            }
            if (!channels_->write(scratch_.data(), keep, error)) {
                return false;
            }
        }
    }
    // Reached only when the writes above succeeded, so a failed frame is not counted.
    frames_ += keep;
    if (progress_) {
        progress_(frames_);
    }
    return true;
}

// Finishes the remaining writers even after one fails and reports the first error. Writers are
// released as they finish, so a second call finds none and returns true.
bool DecodedOutput::finish(std::string &error)
{
    bool ok = true;
    for (std::unique_ptr<AudioWriter> *w : {&stereo_, &channels_, &raw_}) {
        if (*w) {
            std::string e;
            // finish is called before `ok` is tested; the other way round, an earlier failure
            // would skip it.
            if (!(*w)->finish(e) && ok) {
                error = e;
                ok = false;
            }
            w->reset();
        }
    }
    return ok;
}

}  // namespace zq_host
