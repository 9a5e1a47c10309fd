#include "decoded_output.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace zq_host {
namespace {

// One output element, widened to libsndfile's left-justified 32 bits.
int32_t load_element(const uint8_t *p, uint32_t element_bytes)
{
    if (element_bytes == 1) {
        int8_t v;
        std::memcpy(&v, p, 1);
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(v)) << 24);
    }
    if (element_bytes == 2) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16);
    }
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void load_elements(const uint8_t *p, size_t count, uint32_t element_bytes, std::vector<int32_t> &dst)
{
    dst.resize(count);
    for (size_t i = 0; i < count; ++i) {
        dst[i] = load_element(p + i * element_bytes, element_bytes);
    }
}

}  // namespace

DecodedOutput::DecodedOutput(const StreamParams &params, OutputPaths paths)
    : params_(params), paths_(std::move(paths))
{
}

DecodedOutput::~DecodedOutput()
{
    if (raw_ != nullptr) {
        std::fclose(raw_);
    }
}

bool DecodedOutput::open_files(const decode_out_frame &out, const FrameLayout &layout, std::string &error)
{
    opened_ = true;
    rate_ = out.out_sample_rate;
    const uint32_t bits = layout.element_bytes * 8u;
    if (!paths_.stereo.empty() && !stereo_.open(paths_.stereo, 2, rate_, bits, error)) {
        return false;
    }
    if (!paths_.channels.empty() && !channels_.open(paths_.channels, layout.block_width, rate_, bits, error)) {
        return false;
    }
    if (!paths_.raw.empty()) {
        raw_ = std::fopen(paths_.raw.c_str(), "wb");
        if (raw_ == nullptr) {
            error = "cannot write '" + paths_.raw + "': " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool DecodedOutput::on_frame(const decode_out_frame &out, const FrameLayout &layout, const uint8_t *pcm,
                             std::string &error)
{
    if (!opened_ && !open_files(out, layout, error)) {
        return false;
    }
    if (out.out_sample_rate != rate_ && warning_.empty()) {
        warning_ = "the sample rate changes from " + std::to_string(rate_) + " to " +
                   std::to_string(out.out_sample_rate) + " Hz; the output files keep " + std::to_string(rate_) +
                   " Hz";
    }
    if (raw_ != nullptr && std::fwrite(pcm, 1, layout.bytes, raw_) != layout.bytes) {
        error = "cannot write '" + paths_.raw + "': " + std::strerror(errno);
        return false;
    }
    const size_t frames = layout.frames;
    // Mono and stereo frames, and the downmix region of 6/8-channel frames,
    // are 2 * frames interleaved elements at the start of the buffer.
    if (stereo_.is_open()) {
        load_elements(pcm, 2 * frames, layout.element_bytes, scratch_);
        if (!stereo_.write(scratch_.data(), frames, error)) {
            return false;
        }
    }
    if (channels_.is_open()) {
        const uint8_t *blocks = pcm + 2 * frames * layout.element_bytes;
        load_elements(blocks, frames * layout.block_width, layout.element_bytes, scratch_);
        if (!channels_.write(scratch_.data(), frames, error)) {
            return false;
        }
    }
    return true;
}

bool DecodedOutput::finish(std::string &error)
{
    bool ok = stereo_.close(error);
    ok = channels_.close(error) && ok;
    if (raw_ != nullptr) {
        if (std::fclose(raw_) != 0 && ok) {
            error = "cannot finish '" + paths_.raw + "': " + std::strerror(errno);
            ok = false;
        }
        raw_ = nullptr;
    }
    return ok;
}

}  // namespace zq_host
