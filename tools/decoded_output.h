// Where decoded frames go: the stereo output (the downmix for 6/8-channel
// streams), the channels of 6/8-channel streams back in the file's own
// order, and the PCM buffer's bytes as they are. Also counts the downmix
// samples that clipped.
#ifndef ZQ_TOOLS_DECODED_OUTPUT_H
#define ZQ_TOOLS_DECODED_OUTPUT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_io.h"
#include "host_decode_loop.h"

namespace zq_host {

// A writer and how to open it once the first frame tells the rate.
struct OutputTarget {
    bool wanted = false;
    WriterSetup setup;  // fd, path, type, seekable and expected_frames filled by the caller
};

class DecodedOutput : public FrameSink {
public:
    // `to_plugin[p]`: the file channel sent at plug-in position p;
    // `channels_order[k]`: the file channel written as channel k of
    // --channels-out, and `channels_map` that file's channel map
    // (libsndfile's values; empty: none written).
    DecodedOutput(const StreamParams &params, OutputTarget stereo, OutputTarget channels, OutputTarget raw,
                  const std::vector<uint32_t> &to_plugin, const std::vector<uint32_t> &channels_order,
                  const std::vector<int> &channels_map);
    ~DecodedOutput() override;
    DecodedOutput(const DecodedOutput &) = delete;
    DecodedOutput &operator=(const DecodedOutput &) = delete;

    bool on_frame(const decode_out_frame &out, const FrameLayout &layout, const uint8_t *pcm, uint32_t keep,
                  std::string &error) override;
    // Writes what is buffered and finishes the files; false with `error`
    // when finishing one failed.
    bool finish(std::string &error);
    // A line about the output for the summary, empty when there is none.
    const std::string &warning() const { return warning_; }
    // Downmix samples whose sum did not fit (the plug-in saturated them).
    uint64_t clipped() const { return clipped_; }
    // The largest exact sum of a clipped sample over the element's limit (1
    // when nothing clipped).
    double peak_overshoot() const { return peak_; }
    uint64_t frames_written() const { return frames_; }
    // Called after every frame with the sample frames written so far.
    void set_progress(std::function<void(uint64_t)> progress) { progress_ = std::move(progress); }

private:
    bool open_files(const decode_out_frame &out, const FrameLayout &layout, std::string &error);

    StreamParams params_;
    OutputTarget stereo_target_;
    OutputTarget channels_target_;
    OutputTarget raw_target_;
    std::unique_ptr<AudioWriter> stereo_;
    std::unique_ptr<AudioWriter> channels_;
    std::unique_ptr<AudioWriter> raw_;
    std::vector<uint32_t> block_of_file_channel_;  // block position of each --channels-out channel
    std::vector<int> file_map_;
    bool opened_ = false;
    uint32_t rate_ = 0;
    std::string warning_;
    std::vector<uint8_t> scratch_;
    uint64_t clipped_ = 0;
    double peak_ = 1.0;
    uint64_t frames_ = 0;
    std::function<void(uint64_t)> progress_;
};

}  // namespace zq_host

#endif
