// Sound files through libsndfile, and raw byte files, for the host program.
#ifndef ZQ_TOOLS_AUDIO_IO_H
#define ZQ_TOOLS_AUDIO_IO_H

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host_decode_loop.h"

namespace zq_host {

// A sound file in any format libsndfile reads, served as the raw PCM bytes
// the plug-in takes: little- or big-endian 16/24-bit samples, 8-bit samples
// as unsigned bytes (WAV's convention, which the mono/stereo path decodes),
// or as signed bytes for 6/8-channel streams, whose downmix adds them as
// signed values.
class SndfileInput : public InputSource {
public:
    SndfileInput() = default;
    ~SndfileInput() override;
    SndfileInput(const SndfileInput &) = delete;
    SndfileInput &operator=(const SndfileInput &) = delete;

    bool open(const std::string &path, std::string &error);

    uint32_t channels() const { return static_cast<uint32_t>(info_.channels); }
    uint32_t rate() const { return static_cast<uint32_t>(info_.samplerate); }
    int64_t frames() const { return info_.frames; }
    // 8, 16 or 24 for PCM of those widths; 24 for wider integer and for
    // floating-point data; 16 for everything else (compressed, A-law, ...).
    uint32_t natural_bits() const;
    // "WAV (Microsoft), Signed 24 bit PCM".
    std::string format_name() const;

    // How samples are packed from now on: bits 8, 16 or 24. Wider sources
    // are cut to the upper bits; nothing is rounded or dithered.
    void set_packing(uint32_t bits, bool big_endian, bool signed_8bit);

    size_t read(uint8_t *dst, size_t max, std::string &error) override;

private:
    bool refill(std::string &error);

    SNDFILE *file_ = nullptr;
    SF_INFO info_{};
    std::string path_;
    uint32_t bits_ = 16;
    bool big_endian_ = false;
    bool signed_8bit_ = false;
    std::vector<int32_t> samples_;
    std::vector<uint8_t> packed_;
    size_t packed_pos_ = 0;
};

// A file of bytes passed to the plug-in as they are (raw PCM, framed stream).
class RawFileInput : public InputSource {
public:
    RawFileInput() = default;
    ~RawFileInput() override;
    RawFileInput(const RawFileInput &) = delete;
    RawFileInput &operator=(const RawFileInput &) = delete;

    bool open(const std::string &path, std::string &error);
    size_t read(uint8_t *dst, size_t max, std::string &error) override;

private:
    std::FILE *file_ = nullptr;
    std::string path_;
};

// A sound file written through libsndfile; the container is chosen by the
// file name's extension (.wav, .aiff, .flac, .au, .caf, ...).
class SndfileWriter {
public:
    SndfileWriter() = default;
    ~SndfileWriter();
    SndfileWriter(const SndfileWriter &) = delete;
    SndfileWriter &operator=(const SndfileWriter &) = delete;

    // element_bits 8, 16, 24 or 32: the PCM width of the file. 32-bit
    // samples go to 24-bit PCM in containers without 32-bit PCM (FLAC), which
    // keeps the 24-bit samples that the decoder's 32-bit elements carry.
    bool open(const std::string &path, uint32_t channels, uint32_t rate, uint32_t element_bits,
              std::string &error);
    // Samples are left-justified in 32 bits, as libsndfile's int interface takes them.
    bool write(const int32_t *samples, size_t frames, std::string &error);
    bool close(std::string &error);
    bool is_open() const { return file_ != nullptr; }
    const std::string &path() const { return path_; }

private:
    SNDFILE *file_ = nullptr;
    std::string path_;
};

// True when the extension of `path` names a container libsndfile writes;
// otherwise false with the reason in `error`.
bool writable_sound_path(const std::string &path, std::string &error);

// A whole sound file read for display and comparison.
struct SoundFileContents {
    std::string format_name;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;             // width of the samples as stored (natural_bits)
    std::vector<int32_t> samples;  // interleaved, left-justified in 32 bits
};

bool read_sound_file(const std::string &path, SoundFileContents &contents, std::string &error);

}  // namespace zq_host

#endif
