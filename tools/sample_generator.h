// The `make-sample` mode: the project's own small test signals, made
// reproducibly (fixed formulas, a fixed pseudo-random sequence).
#ifndef ZQ_TOOLS_SAMPLE_GENERATOR_H
#define ZQ_TOOLS_SAMPLE_GENERATOR_H

#include <string>

namespace zq_host {

inline constexpr const char *kStereoSampleName = "chirp_tone_s16_stereo.wav";
inline constexpr const char *kSixChannelSampleName = "six_channel_s24_32k.wav";
inline constexpr const char *kFramedSampleName = "framed_stereo_44k.bin";

// Writes into `dir`:
//   chirp_tone_s16_stereo.wav  48000 Hz 16-bit stereo, 0.24 s (12 frames):
//                              a 100 -> 8000 Hz chirp left, a 1 kHz tone right
//   six_channel_s24_32k.wav    32000 Hz 24-bit, 6 channels, 0.1 s (5 frames):
//                              one tone per channel, each at a quarter of full scale
//   framed_stereo_44k.bin      12 frames of the framed stereo stream at 44100 Hz
//                              (440 Hz left, 660 Hz right) in two runs, with noise
//                              and false sync bytes before and between them, ended
//                              by a next-frame header; 11 frames decode (the frame
//                              before the noise gap has no successor header)
// Returns false with `error` set when a file cannot be written.
bool make_samples(const std::string &dir, std::string &error);

}  // namespace zq_host

#endif
