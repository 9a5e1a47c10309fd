// Sound files through libsndfile, raw byte streams, and the writers of the
// decoded audio, for the host program.
#ifndef ZQ_TOOLS_AUDIO_IO_H
#define ZQ_TOOLS_AUDIO_IO_H

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host_decode_loop.h"
#include "sample_packing.h"

namespace zq_host {

// Bytes read from a file or sent to the plug-in at a time.
inline constexpr size_t kIoBlockBytes = size_t{1} << 20;

enum class ByteOrder { file, little, big };

// A sound file in any format libsndfile reads ("-" is standard input),
// served as the raw PCM bytes the plug-in takes: 16/24-bit samples in either
// byte order, 8-bit samples unsigned for mono and stereo (WAV's convention,
// which that path decodes) and signed for 6/8 channels, whose downmix adds
// them as signed values; channels in the order the caller chooses.
class SndfileInput : public InputSource {
public:
    SndfileInput() = default;
    ~SndfileInput() override;
    SndfileInput(const SndfileInput &) = delete;
    SndfileInput &operator=(const SndfileInput &) = delete;

    bool open(const std::string &path, std::string &error);

    uint32_t channels() const { return static_cast<uint32_t>(info_.channels); }
    uint32_t rate() const { return static_cast<uint32_t>(info_.samplerate); }
    // Sample frames, or -1 when not known (a pipe).
    int64_t frames() const;
    // 8, 16 or 24 for PCM of those widths; 24 for wider integer and for
    // floating-point data; 16 for everything else (compressed, A-law, ...).
    uint32_t natural_bits() const;
    // "WAV (Microsoft), Signed 24 bit PCM".
    std::string format_name() const;
    // libsndfile's channel map (SF_CHANNEL_MAP_* per channel); empty when the file has none.
    const std::vector<int> &channel_map() const { return channel_map_; }
    // Set when the header promises more data than the file holds.
    const std::string &header_warning() const { return header_warning_; }
    // The byte order of the file's own samples.
    bool file_big_endian() const;

    // How samples are packed from now on: bits 8, 16 or 24 (wider sources
    // are cut to the upper bits; nothing is rounded or dithered); `order`
    // (empty: the file's) names the file channel of each channel sent.
    void set_packing(uint32_t bits, ByteOrder order, bool signed_8bit, const std::vector<uint32_t> &channels);

    size_t read(uint8_t *dst, size_t max, std::string &error) override;

private:
    bool refill(std::string &error);

    SNDFILE *file_ = nullptr;
    SF_INFO info_{};
    std::string path_;
    std::vector<int> channel_map_;
    std::string header_warning_;
    PackFormat pack_;
    std::vector<uint32_t> order_;
    bool raw_path_ = false;
    std::vector<int32_t> samples_;
    std::vector<double> doubles_;
    std::vector<uint8_t> staged_;
    std::vector<uint8_t> packed_;
    const uint8_t *serve_ = nullptr;
    size_t serve_len_ = 0;
};

// A stream of bytes from a file or standard input ("-"), passed to the
// plug-in as they are (framed stream) or after a repacking of its PCM
// samples (channel order, sign convention).
class RawFileInput : public InputSource {
public:
    RawFileInput() = default;
    ~RawFileInput() override;
    RawFileInput(const RawFileInput &) = delete;
    RawFileInput &operator=(const RawFileInput &) = delete;

    bool open(const std::string &path, std::string &error);
    // Bytes in the file, or -1 for a pipe.
    int64_t size() const { return size_; }
    // PCM samples to repack; without it the bytes pass unchanged.
    void set_repacking(const PackFormat &format, const std::vector<uint32_t> &order);
    size_t read(uint8_t *dst, size_t max, std::string &error) override;

private:
    bool refill(std::string &error);

    int fd_ = -1;
    bool own_fd_ = false;
    int64_t size_ = -1;
    std::string path_;
    bool repack_ = false;
    PackFormat pack_;
    std::vector<uint32_t> order_;
    std::vector<uint8_t> staged_;
    size_t staged_len_ = 0;
    std::vector<uint8_t> packed_;
    size_t packed_pos_ = 0;
    size_t packed_len_ = 0;
    bool eof_ = false;
};

// Decoded audio to a file: signed elements of 1, 2 or 4 bytes (4: 24-bit
// samples in the high bits), interleaved.
class AudioWriter {
public:
    virtual ~AudioWriter() = default;
    virtual bool write(const void *elements, size_t frames, std::string &error) = 0;
    // Writes what is buffered and finishes the file (but does not close the descriptor).
    virtual bool finish(std::string &error) = 0;
};

struct WriterSetup {
    std::string path;   // for messages
    std::string type;   // "wav", "aiff", "flac", "raw", ...: from -t or the extension
    int fd = -1;
    bool seekable = true;
    uint32_t channels = 2;
    uint32_t rate = 0;
    uint32_t element_bytes = 2;
    std::vector<int> channel_map;  // libsndfile's; empty: none written
    int64_t expected_frames = -1;  // for a header written ahead on a pipe; -1: unknown
};

// The file type an output path stands for: `type` when given, else its
// extension, else "wav" for standard output. False with `error` when
// neither libsndfile nor the raw writer knows the type.
bool output_type(const std::string &path, const std::string &type, std::string &resolved, std::string &error);

std::unique_ptr<AudioWriter> open_writer(const WriterSetup &setup, std::string &error);

// A sound file written through libsndfile by name; the container is chosen
// by the file name's extension (.wav, .aiff, .flac, .au, .caf, ...).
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
