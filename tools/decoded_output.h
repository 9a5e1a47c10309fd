// Where decoded frames go: a sound file of the stereo output (the downmix for
// 6/8-channel streams), a sound file of the channel blocks, and the PCM
// buffer's bytes as they are.
#ifndef ZQ_TOOLS_DECODED_OUTPUT_H
#define ZQ_TOOLS_DECODED_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_io.h"
#include "host_decode_loop.h"

namespace zq_host {

struct OutputPaths {
    std::string stereo;   // empty: not written
    std::string channels; // 6/8-channel streams only; empty: not written
    std::string raw;      // empty: not written
};

class DecodedOutput : public FrameSink {
public:
    DecodedOutput(const StreamParams &params, OutputPaths paths);
    ~DecodedOutput() override;
    DecodedOutput(const DecodedOutput &) = delete;
    DecodedOutput &operator=(const DecodedOutput &) = delete;

    bool on_frame(const decode_out_frame &out, const FrameLayout &layout, const uint8_t *pcm,
                  std::string &error) override;
    // Closes the files; false with `error` when finishing one failed.
    bool finish(std::string &error);
    // A line about the output for the summary, empty when there is none.
    const std::string &warning() const { return warning_; }

private:
    bool open_files(const decode_out_frame &out, const FrameLayout &layout, std::string &error);

    StreamParams params_;
    OutputPaths paths_;
    SndfileWriter stereo_;
    SndfileWriter channels_;
    std::FILE *raw_ = nullptr;
    bool opened_ = false;
    uint32_t rate_ = 0;
    std::string warning_;
    std::vector<int32_t> scratch_;
};

}  // namespace zq_host

#endif
