/*
 * Runs one decoder over a whole input: set-up, the query that sizes the PCM buffer, then a loop
 * that reads bytes, decodes and passes frames to the sink. A flag decides whether a pass reads
 * first; it starts raised and is raised again only when the decoder asks for more, so several
 * frames can come out of one read. PacketBuffer owns the bytes while the decoder merely moves a
 * pointer over them, which the loop verifies and books after each call. The first failure ends the
 * run with its outcome and message in the report, beside the counts so far.
 */
#include "host_decode_loop.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "channel_layout.h"
#include "dec_status_names.h"

namespace zq_host {
namespace {

// These limits only choose and word the hint; whether a rate is accepted is the plug-in's own
// answer.
constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 192000;

// Marks the host's own words of the output record; the decoder must keep them.
constexpr uint32_t kDescWordMarks[3] = {0x686f7374u, 0x64657363u, 0x776f7264u};

// The PCM buffer comes from malloc and is held as void, which the default deleter cannot delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// The host's input packet over a growable byte store. New input goes after
// the bytes the packet still holds; they are moved to the front only when
// the room behind them runs out.
class PacketBuffer {
public:
    uint8_t *data() { return store_.data() + start_; }
    size_t size() const { return len_; }

    // Returns where `count` new bytes may go; the caller then reports what it really wrote through
    // appended(). Moving or resizing the store invalidates earlier data() pointers. With a store
    // of 100, start 80 and 10 held, asking for 30 moves the 10 to the front and needs no growth.
    uint8_t *make_room(size_t count)
    {
        if (start_ + len_ + count > store_.size()) {
            if (len_ != 0) {
                std::memmove(store_.data(), store_.data() + start_, len_);
            }
            start_ = 0;
            if (len_ + count > store_.size()) {
                store_.resize(len_ + count);
            }
        }
        return store_.data() + start_ + len_;
    }
    void appended(size_t count) { len_ += count; }
    // `count` must not exceed size(), or the unsigned length wraps. The bytes are only stepped
    // over, not erased.
    void consumed(size_t count)
    {
        start_ += count;
        len_ -= count;
    }

private:
    std::vector<uint8_t> store_;
    size_t start_ = 0;
    size_t len_ = 0;
};

}  // namespace

// Tests channels, then rate, then sample size, and reports only the first that is out of range.
// The target is the nearer limit: 4000 Hz suggests 8000, 384000 Hz suggests 192000. A framed
// stream gets the general hint at the end.
std::string setup_hint(const StreamParams &params, const std::string &input)
{
    const std::string in = input.empty() || input == "-" ? "IN.wav" : "'" + input + "'";
    if (!params.framed && params.channels != 1 && params.channels != 2 && params.channels != 6 &&
        params.channels != 8) {
        return " (the plug-in decodes 1, 2, 6 or 8 channels" + sox_layout_hint(params.channels, input) + ")";
    }
    if (!params.framed && (params.rate < kMinRate || params.rate > kMaxRate)) {
        const uint32_t to = params.rate < kMinRate ? kMinRate : kMaxRate;
        return " (the plug-in decodes " + std::to_string(kMinRate) + " ... " + std::to_string(kMaxRate) +
               " Hz; resample first: sox " + in + " OUT.wav rate " + std::to_string(to) + ")";
    }
    if (!params.framed && params.bits != 8 && params.bits != 16 && params.bits != 24) {
        return " (the plug-in decodes 8-, 16- and 24-bit samples; convert first: sox " + in + " -b 16 OUT.wav)";
    }
    return " (the plug-in's own lines on standard output say why)";
}

DecoderSession::~DecoderSession()
{
    if (handle_ != nullptr) {
        entry_.de_init(handle_);
    }
}

zq_dec_status DecoderSession::open(const StreamParams &params)
{
    format_ = make_wav_format(params);
    const decode_open_param open = make_open_param(format_);
    void *handle = nullptr;
    const zq_dec_status status = entry_.init_decoder(&handle, &open);
    // The handle is kept only on success, so the destructor never tears down a decoder whose
    // set-up was refused.
    if (status == 0) {
        handle_ = handle;
    }
    return status;
}

zq_dec_status DecoderSession::max_pcm_out_size(uint32_t &size)
{
    return entry_.get_max_pcm_out_size(handle_, &size);
}

zq_dec_status DecoderSession::max_bits_out_size(uint32_t &size)
{
    return entry_.get_max_bits_out_size(handle_, &size);
}

zq_dec_status DecoderSession::decode(decode_in_packet &packet, decode_out_frame &out)
{
    return entry_.decode_frame(handle_, &packet, &out);
}

// The division drops the part below 1000 Hz first: 48000 gives 20 * 48 = 960, while 11025 gives 20
// * 11 = 220, which the mask cuts to 216.
uint32_t raw_frame_samples(uint32_t rate)
{
    return (20u * (rate / 1000u)) & ~7u;
}

DecodeReport run_host_decode(const codec_entry &entry, const StreamParams &params, InputSource &input,
                             FrameSink &sink, size_t packet_bytes, bool pad, const std::string &input_name)
{
    DecodeReport report;
    DecodeStats &stats = report.stats;
    DecoderSession session(entry);

    report.status = session.open(params);
    if (report.status != 0) {
        report.outcome = DecodeOutcome::setup_refused;
        report.message = "set-up refused for " + describe_stream(params) + ": " + dec_status_name(report.status) +
                         setup_hint(params, input_name);
        return report;
    }
    report.status = session.max_pcm_out_size(stats.max_pcm_out);
    if (report.status != 0 || stats.max_pcm_out == 0) {
        report.outcome = DecodeOutcome::query_failed;
        report.message = "maximum PCM output size query failed: " + dec_status_name(report.status);
        return report;
    }
    // Exactly the size the plug-in asked for: it writes up to that much
    // without being told the size of the buffer.
    std::unique_ptr<void, FreeDeleter> pcm(std::malloc(stats.max_pcm_out));
    if (!pcm) {
        report.outcome = DecodeOutcome::query_failed;
        report.message = "cannot allocate " + std::to_string(stats.max_pcm_out) + " bytes for the PCM buffer";
        return report;
    }

    const size_t sample_frame_bytes = size_t{params.channels} * (params.bits / 8u);
    const size_t frame_bytes = size_t{raw_frame_samples(params.rate)} * sample_frame_bytes;
    // Silence as the plug-in reads it: 8-bit mono and stereo are unsigned.
    const uint8_t silence = params.bits == 8 && params.channels <= 2 ? 0x80u : 0u;
    uint32_t keep_last = 0;  // sample frames of the padded last frame that are the stream's
    bool padded = false;
    size_t pad_added = 0;

    PacketBuffer packet_store;
    bool need_input = true;
    for (;;) {
        if (need_input) {
            std::string error;
            uint8_t *room = packet_store.make_room(packet_bytes);
            const size_t got = input.read(room, packet_bytes, error);
            // Tested before the count, because a read error also returns 0 and would otherwise
            // pass for the end of the input.
            if (!error.empty()) {
                report.outcome = DecodeOutcome::input_failed;
                report.message = error;
                return report;
            }
            if (got == 0) {
                const size_t held = packet_store.size();
                const size_t whole = sample_frame_bytes == 0 ? 0 : held / sample_frame_bytes;
                // Padding happens once, for raw streams holding at least one whole sample frame.
                // If a full frame is already held, silence would not help the decoder, and the
                // subtraction for `fill` below could wrap.
                if (!pad || padded || params.framed || whole == 0 || held >= frame_bytes) {
                    break;
                }
                // The stream's last sample frames, then silence up to a
                // whole frame; a partial sample frame after them is not
                // audio and is dropped.
                const size_t fill = frame_bytes - whole * sample_frame_bytes;
                // Silence starts over the partial sample frame. For 48000 Hz stereo 16-bit a frame
                // is 3840 bytes; with 1002 held, 250 sample frames are whole, so 2840 bytes are
                // filled from offset 1000. Only 2838 of them are new, which brings the packet to
                // exactly 3840.
                uint8_t *tail = packet_store.make_room(fill) - (held - whole * sample_frame_bytes);
                std::memset(tail, silence, fill);
                packet_store.appended(fill - (held - whole * sample_frame_bytes));
                pad_added = fill - (held - whole * sample_frame_bytes);
                stats.bytes_left = held - whole * sample_frame_bytes;
                stats.padded_frames = frame_bytes / sample_frame_bytes - whole;
                keep_last = static_cast<uint32_t>(whole);
                padded = true;
                need_input = false;
                continue;
            }
            packet_store.appended(got);
            stats.bytes_read += got;
            need_input = false;
        }

        // Built afresh on each pass, since make_room() may have moved the bytes since the last
        // call.
        decode_in_packet packet;
        packet.host_word = 0;
        packet.payload = packet_store.data();
        packet.payload_len = static_cast<int32_t>(packet_store.size());
        decode_out_frame out;
        // Cleared so that fields the decoder leaves alone do not carry stale values into the
        // checks below.
        std::memset(&out, 0, sizeof out);
        out.pcm_buffer = pcm.get();
        out.desc_word_1 = kDescWordMarks[0];
        out.desc_word_2 = kDescWordMarks[1];
        out.desc_word_3 = kDescWordMarks[2];

        const uint8_t *before = packet.payload;
        const size_t held = packet_store.size();
        const zq_dec_status status = session.decode(packet, out);

        // The packet may only move forward, within what it held, and its two
        // fields must agree with each other.
        const ptrdiff_t advance = packet.payload - before;
        // Checked before the status is looked at, so even a failing call cannot push consumed()
        // past the held bytes.
        if (advance < 0 || static_cast<size_t>(advance) > held ||
            packet.payload_len != static_cast<int32_t>(held - static_cast<size_t>(advance))) {
            report.outcome = DecodeOutcome::protocol_error;
            report.status = status;
            report.message = "the decoder moved the input packet outside its data (advance " +
                             std::to_string(advance) + " of " + std::to_string(held) + " bytes, " +
                             std::to_string(packet.payload_len) + " bytes said to remain)";
            return report;
        }
        packet_store.consumed(static_cast<size_t>(advance));
        stats.bytes_consumed += static_cast<uint64_t>(advance);

        // Not a failure: whatever the decoder stepped over without producing a frame counts as
        // skipped, and the next pass appends input behind the rest.
        if (status == DEC_ERR_NOT_ENOUGH_DATA) {
            stats.bytes_skipped += static_cast<uint64_t>(advance);
            need_input = true;
            continue;
        }
        if (status != 0) {
            report.outcome = DecodeOutcome::decode_failed;
            report.status = status;
            report.message = "decoding failed at input byte " + std::to_string(stats.bytes_consumed) +
                             " after " + std::to_string(stats.frames) + " frames: " + dec_status_name(status);
            return report;
        }
        // Anything passed beyond one frame's own bytes was skipped on the way to it.
        if (params.framed && static_cast<size_t>(advance) >= kFramedFrameBytes) {
            stats.bytes_skipped += static_cast<uint64_t>(advance) - kFramedFrameBytes;
        }
        if (out.pcm_buffer != pcm.get() || out.desc_word_1 != kDescWordMarks[0] ||
            out.desc_word_2 != kDescWordMarks[1] || out.desc_word_3 != kDescWordMarks[2]) {
            report.outcome = DecodeOutcome::protocol_error;
            report.message = "the decoder changed the host's words of the output record";
            return report;
        }
        const FrameLayout layout = frame_layout(params, out);
        // Stops the sink from reading past the PCM buffer. A frame that used no input is refused
        // too, as the loop could otherwise repeat it forever.
        if (layout.bytes > stats.max_pcm_out || advance == 0) {
            report.outcome = DecodeOutcome::protocol_error;
            report.message = "the decoder reported a frame of " + std::to_string(layout.bytes) +
                             " output bytes for " + std::to_string(advance) + " input bytes (maximum " +
                             std::to_string(stats.max_pcm_out) + ")";
            return report;
        }
        if (stats.frames == 0) {
            stats.first_rate = out.out_sample_rate;
        }
        ++stats.frames;
        stats.samples_per_channel += out.samples_per_channel;
        std::string error;
        // The padded frame is the one that empties the packet after padding. In the 1002-byte
        // example `keep` is 250, so the other 710 of 960 sample frames are taken off the count
        // again.
        const bool last = padded && packet_store.size() == 0;
        const uint32_t keep = last && keep_last < layout.frames ? keep_last : layout.frames;
        if (last) {
            stats.samples_per_channel -= layout.frames - keep;
        }
        // The next decode reuses this buffer, so the sink must write or copy what it needs before
        // returning.
        if (!sink.on_frame(out, layout, static_cast<const uint8_t *>(pcm.get()), keep, error)) {
            report.outcome = DecodeOutcome::output_failed;
            report.message = error;
            return report;
        }
    }
    // With padding, bytes_left was already set when the partial sample frame was dropped; here
    // only the added silence is taken back out.
    if (padded) {
        stats.bytes_consumed -= pad_added;  // the silence is not the stream's
    } else {
        stats.bytes_left = packet_store.size();
    }
    return report;
}

}  // namespace zq_host
