/*
 * Moves PCM between sound files, raw files or pipes and the packed byte layout a caller asks for,
 * with libsndfile handling the containers. Both inputs stage a block, repack it where needed and
 * serve it through read in whatever sizes are requested; the packing is to be set between open and
 * the first read. For output, output_type settles a type name, open_writer picks a writer by that
 * type and by whether the target can seek, and the writer gathers elements into blocks until
 * finish flushes the rest. SndfileWriter and read_sound_file handle 32-bit samples directly.
 * Failures leave their reason in the caller's error string.
 */
#include "audio_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace zq_host {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the writers pass elements to files and pipes in the host's byte order, taken as little-endian");

// Only the part after the last slash counts: "out.d/take" gives an empty string, "a/B.WAV" gives
// "wav". Only ASCII letters are changed, whatever the locale.
std::string lower_extension(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return ext;
}

// The container whose usual extension `ext` is, from libsndfile's own table.
int major_format_for_extension(std::string ext)
{
    if (ext == "aif") {
        ext = "aiff";
    }
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info;
        std::memset(&info, 0, sizeof info);
        // The command takes an index in format and overwrites it with the container's code. The
        // first match wins, and 0 after the loop means no container has this extension.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension != nullptr &&
            ext == info.extension) {
            return info.format;
        }
    }
    return 0;
}

// The lookup names either a container or a subtype. A code holding both would yield the container
// alone, so callers mask out one part and join two results.
std::string format_info_name(int format, int command)
{
    SF_FORMAT_INFO info;
    std::memset(&info, 0, sizeof info);
    info.format = format;
    if (sf_command(nullptr, command, &info, sizeof info) == 0 && info.name != nullptr) {
        return info.name;
    }
    return "unknown";
}

// The width offered for decoding, not the stored one: 32-bit integers and floating point are
// brought down to 24, and compressed or unknown subtypes count as 16.
uint32_t bits_of_subtype(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return 24;
    default:
        return 16;
    }
}

// Bytes per sample as the file stores them, for the PCM subtypes whose bytes
// the plug-in can take directly, in containers that store them as they are
// (not FLAC, whose raw bytes are compressed); 0 for everything else.
uint32_t direct_width(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_CAF:
    case SF_FORMAT_AU:
        break;
    default:
        return 0;
    }
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    default:
        return 0;
    }
}

bool is_float(int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

// Sample frames as libsndfile's left-justified 32-bit integers. Floating-
// point data is read as such and scaled here, 1.0 to full scale and clipped
// outside -1 ... 1, as SoX reads it: libsndfile's own float-to-int reading
// either rounds the values themselves or scales by the file's peak.
sf_count_t read_frames_s32(SNDFILE *file, int format, uint32_t channels, int32_t *dst, sf_count_t frames,
                           std::vector<double> &scratch)
{
    if (!is_float(format)) {
        return sf_readf_int(file, dst, frames);
    }
    scratch.resize(static_cast<size_t>(frames) * channels);
    const sf_count_t got = sf_readf_double(file, scratch.data(), frames);
    // sf_readf_double counts frames, the loop counts samples; an error result must not turn into a
    // huge unsigned count.
    const size_t count = got > 0 ? static_cast<size_t>(got) * channels : 0;
    for (size_t i = 0; i < count; ++i) {
        // 0.5 becomes 1073741824. 1.0 would become 2147483648, one more than an int32_t holds, and
        // is clipped to INT32_MAX; -1.0 fits exactly as INT32_MIN.
        const double v = scratch[i] * 2147483648.0;
        dst[i] = v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(std::lrint(v));
    }
    return got;
}

// libsndfile notes a data chunk longer than the file in its header log
// ("data : 1152000 (should be 29920)") and reads what is there.
std::string header_size_warning(SNDFILE *file)
{
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    const std::string text(log.data());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const bool data_chunk = line.compare(0, 4, "data") == 0 || line.compare(0, 4, "SSND") == 0;
        const size_t should = line.find("(should be ");
        const size_t colon = line.find(':');
        if (data_chunk && should != std::string::npos && colon != std::string::npos) {
            // strtoull skips blanks and stops at the first non-digit, so the line quoted above
            // gives 1152000 here and 29920 below, where 11 is the length of the text searched for.
            // Only a header that claims too much is reported.
            const unsigned long long said = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
            const unsigned long long real = std::strtoull(line.c_str() + should + 11, nullptr, 10);
            if (said > real) {
                return "the header announces " + std::to_string(said) + " bytes of audio data but the file holds " +
                       std::to_string(real) + " (cut short?); decoding what is there";
            }
        }
    }
    return std::string();
}

// write may take only part of the data, on a pipe above all, so the loop goes on from where it
// stopped. An interrupting signal is no error. Size 0 succeeds without a call.
bool write_all(int fd, const void *data, size_t size, const std::string &path, std::string &error)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "cannot write '" + path + "': " + std::strerror(errno);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Elements gathered until a large write is worth it.
class BufferedWriter : public AudioWriter {
public:
    explicit BufferedWriter(const WriterSetup &setup) : setup_(setup) { buffer_.reserve(kIoBlockBytes); }
    // Appends the whole call first and tests the size afterwards, so a flush can carry more than
    // one block. The caller's memory is not needed after the return.
    bool write(const void *elements, size_t frames, std::string &error) override
    {
        const size_t bytes = frames * setup_.channels * setup_.element_bytes;
        const uint8_t *p = static_cast<const uint8_t *>(elements);
        buffer_.insert(buffer_.end(), p, p + bytes);
        if (buffer_.size() >= kIoBlockBytes) {
            const bool ok = flush(error);
            // Dropped after a failed flush too, so finish does not send the same bytes again.
            buffer_.clear();
            return ok;
        }
        return true;
    }
    // Must be called to get the last partial block out; no destructor here flushes. If the flush
    // fails, close_file is not run and the open file is left to the destructor.
    bool finish(std::string &error) override
    {
        const bool ok = buffer_.empty() || flush(error);
        buffer_.clear();
        return ok && close_file(error);
    }

protected:
    // Writes out all of buffer_. It may change the bytes in place, since both callers clear the
    // buffer afterwards.
    virtual bool flush(std::string &error) = 0;
    virtual bool close_file(std::string &) { return true; }
    WriterSetup setup_;
    std::vector<uint8_t> buffer_;
};

// The elements as they are (raw output, and the bytes behind a pipe's WAV header).
class RawBytesWriter : public BufferedWriter {
public:
    // unsigned_8bit is for WAV, which stores 8-bit samples unsigned; raw output keeps the elements
    // as they came.
    explicit RawBytesWriter(const WriterSetup &setup, bool unsigned_8bit = false)
        : BufferedWriter(setup), unsigned_8bit_(unsigned_8bit)
    {
    }

protected:
    bool flush(std::string &error) override
    {
        if (unsigned_8bit_ && setup_.element_bytes == 1) {
            for (uint8_t &b : buffer_) {
                // Flipping the top bit maps signed to unsigned: -128 (0x80) to 0, 0 to 0x80, 127
                // (0x7F) to 0xFF.
                b ^= 0x80u;
            }
        }
        return write_all(setup_.fd, buffer_.data(), buffer_.size(), setup_.path, error);
    }

private:
    bool unsigned_8bit_;
};

void put16(std::vector<uint8_t> &h, uint32_t v)
{
    h.push_back(static_cast<uint8_t>(v));
    h.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t> &h, uint32_t v)
{
    put16(h, v & 0xFFFFu);
    put16(h, v >> 16);
}

// Speaker bits of the extensible WAV header. Positions without one here give 0 and leave no trace
// in the mask. Left, right, center, LFE, rear left and rear right together make 0x3F.
uint32_t wav_mask_bit(int sndfile_channel)
{
    switch (sndfile_channel) {
    case SF_CHANNEL_MAP_LEFT: case SF_CHANNEL_MAP_FRONT_LEFT: return 0x1;
    case SF_CHANNEL_MAP_RIGHT: case SF_CHANNEL_MAP_FRONT_RIGHT: return 0x2;
    case SF_CHANNEL_MAP_CENTER: case SF_CHANNEL_MAP_FRONT_CENTER: return 0x4;
    case SF_CHANNEL_MAP_LFE: return 0x8;
    case SF_CHANNEL_MAP_REAR_LEFT: return 0x10;
    case SF_CHANNEL_MAP_REAR_RIGHT: return 0x20;
    case SF_CHANNEL_MAP_SIDE_LEFT: return 0x200;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return 0x400;
    default: return 0;
    }
}

// WAV on a pipe, where libsndfile cannot go back to fill in the sizes: the
// header is written first, with the sizes of the expected length (or the
// largest ones, read as "until the end" by SoX, FFmpeg and libsndfile).
class PipeWavWriter : public RawBytesWriter {
public:
    explicit PipeWavWriter(const WriterSetup &setup) : RawBytesWriter(setup, true) {}
    // Has to run before the first write, since it bypasses buffer_ and goes straight to the
    // descriptor. open_writer calls it before handing the writer out.
    bool write_header(std::string &error)
    {
        const uint32_t block = setup_.channels * setup_.element_bytes;
        // The 1024 bytes held back leave room for what is added to the RIFF size below, 61 bytes
        // at most, so that size cannot wrap around 32 bits.
        uint32_t data = 0xFFFFFFFFu - 1024u;
        // A negative count means the length is unknown. The product is taken in 64 bits so that a
        // long recording cannot wrap into a small size. 48000 frames of 16-bit stereo give 48000 *
        // 4 = 192000.
        if (setup_.expected_frames >= 0 &&
            static_cast<uint64_t>(setup_.expected_frames) * block < uint64_t{0xFFFFFFFFu} - 1024u) {
            data = static_cast<uint32_t>(static_cast<uint64_t>(setup_.expected_frames) * block);
        }
        uint32_t mask = 0;
        for (int c : setup_.channel_map) {
            mask |= wav_mask_bit(c);
        }
        const bool extensible = mask != 0;
        std::vector<uint8_t> h;
        // 40 bytes are the 16 of the plain form, a 2-byte length and the 22 bytes it announces.
        // Without a known speaker position the plain form is used.
        const uint32_t fmt_size = extensible ? 40u : 16u;
        h.insert(h.end(), {'R', 'I', 'F', 'F'});
        put32(h, 4u + 8u + fmt_size + 8u + data + (data & 1u));
        h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put32(h, fmt_size);
        put16(h, extensible ? 0xFFFEu : 1u);
        put16(h, setup_.channels);
        put32(h, setup_.rate);
        put32(h, setup_.rate * block);
        put16(h, block);
        put16(h, setup_.element_bytes * 8u);
        if (extensible) {
            // What follows: 2 bytes of valid bits, 4 of mask, 16 of subtype GUID.
            put16(h, 22);
            put16(h, setup_.element_bytes * 8u);
            put32(h, mask);
            // KSDATAFORMAT_SUBTYPE_PCM
            h.insert(h.end(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38,
                               0x9B, 0x71});
        }
        h.insert(h.end(), {'d', 'a', 't', 'a'});
        put32(h, data);
        return write_all(setup_.fd, h.data(), h.size(), setup_.path, error);
    }
};

// Writes through libsndfile on a descriptor the caller opened. open must succeed before write or
// finish, because flush and close_file use file_ unchecked. The destructor closes the file only
// when finish did not get that far.
class SndfileFdWriter : public BufferedWriter {
public:
    explicit SndfileFdWriter(const WriterSetup &setup) : BufferedWriter(setup) {}
    ~SndfileFdWriter() override
    {
        if (file_ != nullptr) {
            sf_close(file_);
        }
    }
    SndfileFdWriter(const SndfileFdWriter &) = delete;
    SndfileFdWriter &operator=(const SndfileFdWriter &) = delete;

    bool open(int major, std::string &error)
    {
        // First and second choice. 8-bit WAV, for one, accepts only unsigned samples, and FLAC has
        // no 32-bit PCM, so it gets 24 bits. The elements handed in keep their width either way;
        // libsndfile converts.
        int subtypes[2] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_16};
        if (setup_.element_bytes == 1) {
            subtypes[0] = SF_FORMAT_PCM_S8;
            subtypes[1] = SF_FORMAT_PCM_U8;
        } else if (setup_.element_bytes == 4) {
            subtypes[0] = SF_FORMAT_PCM_32;
            subtypes[1] = SF_FORMAT_PCM_24;
        }
        if (major == SF_FORMAT_WAV && !setup_.channel_map.empty()) {
            major = SF_FORMAT_WAVEX;  // the channel mask needs the extensible header
        }
        SF_INFO info;
        for (int subtype : subtypes) {
            std::memset(&info, 0, sizeof info);
            info.channels = static_cast<int>(setup_.channels);
            info.samplerate = static_cast<int>(setup_.rate);
            info.format = major | subtype;
            if (sf_format_check(&info)) {
                break;
            }
            info.format = 0;
        }
        if (info.format == 0) {
            error = "cannot write '" + setup_.path + "': " + format_info_name(major, SFC_GET_FORMAT_INFO) +
                    " holds no " + std::to_string(setup_.element_bytes * 8) + "-bit PCM with " +
                    std::to_string(setup_.channels) + " channels";
            return false;
        }
        // SF_FALSE keeps sf_close from closing the caller's descriptor.
        file_ = sf_open_fd(setup_.fd, SFM_WRITE, &info, SF_FALSE);
        if (file_ == nullptr) {
            error = "cannot write '" + setup_.path + "': " + sf_strerror(nullptr) +
                    (setup_.seekable ? "" : " (on a pipe use -t wav or -t raw)");
            return false;
        }
        if (!setup_.channel_map.empty()) {
            // sf_command takes a non-const pointer, hence the copy. This comes before any audio
            // because the mask is part of the header.
            std::vector<int> map = setup_.channel_map;
            sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
        }
        return true;
    }

protected:
    bool flush(std::string &error) override
    {
        const sf_count_t count = static_cast<sf_count_t>(buffer_.size() / setup_.element_bytes);
        sf_count_t written = 0;
        if (setup_.element_bytes == 2) {
            std::vector<short> &s = shorts_;
            s.resize(static_cast<size_t>(count));
            std::memcpy(s.data(), buffer_.data(), buffer_.size());
            written = sf_write_short(file_, s.data(), count);
        } else if (setup_.element_bytes == 4) {
            ints_.resize(static_cast<size_t>(count));
            std::memcpy(ints_.data(), buffer_.data(), buffer_.size());
            // Elements are taken as full-scale 32-bit values: a 24-bit file receives their upper
            // 24 bits.
            written = sf_write_int(file_, ints_.data(), count);
        } else {
            shorts_.resize(static_cast<size_t>(count));
            for (size_t i = 0; i < buffer_.size(); ++i) {
                // Scaled to 16 bits: -128 becomes -32768 and 127 becomes 32512, and libsndfile
                // brings them back to the file's 8 bits, signed or unsigned.
                shorts_[i] = static_cast<short>(static_cast<int8_t>(buffer_[i]) * 256);
            }
            written = sf_write_short(file_, shorts_.data(), count);
        }
        if (written != count) {
            error = "cannot write '" + setup_.path + "': " + sf_strerror(file_);
            return false;
        }
        return true;
    }
    bool close_file(std::string &error) override
    {
        // sf_close brings the header sizes up to date, so its result matters. The handle is gone
        // even on failure; clearing file_ keeps the destructor from closing it again.
        const int result = sf_close(file_);
        file_ = nullptr;
        if (result != 0) {
            error = "cannot finish '" + setup_.path + "': " + sf_error_number(result);
            return false;
        }
        return true;
    }

private:
    SNDFILE *file_ = nullptr;
    std::vector<short> shorts_;
    std::vector<int> ints_;
};

}  // namespace

// ---- SndfileInput ---------------------------------------------------------

SndfileInput::~SndfileInput()
{
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

bool SndfileInput::open(const std::string &path, std::string &error)
{
    std::memset(&info_, 0, sizeof info_);
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (file_ == nullptr) {
        error = "cannot read '" + path + "': " + sf_strerror(nullptr);
        if (path != "-" && lower_extension(path) != "" &&
            (lower_extension(path) == "raw" || lower_extension(path) == "pcm")) {
            error += " (headerless PCM: add -t raw -r RATE -c CHANNELS -b BITS)";
        }
        return false;
    }
    path_ = path;
    if (info_.channels > 0) {
        std::vector<int> map(static_cast<size_t>(info_.channels), 0);
        if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) ==
            SF_TRUE) {
            // An AIFF file without a layout says SF_TRUE with every entry invalid.
            for (int c : map) {
                if (c != SF_CHANNEL_MAP_INVALID) {
                    channel_map_ = map;
                    break;
                }
            }
        }
    }
    header_warning_ = header_size_warning(file_);
    // Defaults that let read work at once: the file's own width and byte order, unsigned 8-bit,
    // channels in file order.
    set_packing(natural_bits(), ByteOrder::file, false, std::vector<uint32_t>());
    return true;
}

int64_t SndfileInput::frames() const
{
    // libsndfile says SF_COUNT_MAX for a stream it cannot measure.
    return info_.frames >= SF_COUNT_MAX / 2 ? -1 : static_cast<int64_t>(info_.frames);
}

uint32_t SndfileInput::natural_bits() const
{
    return bits_of_subtype(info_.format);
}

bool SndfileInput::file_big_endian() const
{
    // True means the file's order differs from the host's, which the assertion at the top fixes as
    // little-endian.
    return sf_command(file_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
}

std::string SndfileInput::format_name() const
{
    return format_info_name(info_.format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO) + ", " +
           format_info_name(info_.format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO);
}

// Decides how refill produces bytes and is meant to come before the first read: bytes already
// staged keep their old layout.
void SndfileInput::set_packing(uint32_t bits, ByteOrder order, bool signed_8bit,
                               const std::vector<uint32_t> &channels)
{
    // pack_.order points into this member, so the caller's vector may go away afterwards.
    order_ = channels;
    pack_ = PackFormat();
    pack_.channels = this->channels();
    pack_.width = bits / 8u;
    pack_.order = order_.empty() ? nullptr : order_.data();
    const bool file_be = file_big_endian();
    pack_.big_endian = order == ByteOrder::file ? file_be : order == ByteOrder::big;
    const uint32_t width = direct_width(info_.format);
    // Stored bytes can be taken undecoded if width and byte order already match; single bytes have
    // no order. A 16-bit little-endian WAV asked for as little-endian takes this path; asked for
    // as big-endian it is decoded and packed anew.
    raw_path_ = width != 0 && width == pack_.width && (width == 1 || pack_.big_endian == file_be);
    const bool file_unsigned = (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8;
    if (raw_path_) {
        // Equality here means a mismatch, because the two flags are opposites: unsigned file and
        // signed wanted, or signed file and unsigned wanted.
        pack_.flip_sign = width == 1 && file_unsigned == signed_8bit;
    } else {
        // libsndfile's integers are signed.
        pack_.flip_sign = pack_.width == 1 && !signed_8bit;
    }
}

// Called when the last block is used up. Success with serve_len_ still 0 means end of file.
bool SndfileInput::refill(std::string &error)
{
    const size_t frame_bytes = size_t{pack_.channels} * pack_.width;
    // Whole sample frames only, as sf_read_raw demands.
    const size_t block_frames = kIoBlockBytes / frame_bytes;
    serve_len_ = 0;
    if (raw_path_) {
        staged_.resize(block_frames * frame_bytes);
        const sf_count_t got = sf_read_raw(file_, staged_.data(), static_cast<sf_count_t>(staged_.size()));
        // Zero alone may be the end of the file; the handle's error state tells a failure apart.
        if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
            error = "cannot read '" + path_ + "': " + sf_strerror(file_);
            return false;
        }
        const size_t bytes = static_cast<size_t>(got);
        if (repack_is_copy(pack_)) {
            serve_ = staged_.data();
        } else {
            packed_.resize(bytes);
            const size_t whole = bytes / frame_bytes;
            repack_bytes(staged_.data(), packed_.data(), whole, pack_);
            // Bytes after the last whole frame pass unchanged: 20 bytes of 6-byte frames are 3
            // repacked frames and 2 copied bytes.
            std::memcpy(packed_.data() + whole * frame_bytes, staged_.data() + whole * frame_bytes,
                        bytes - whole * frame_bytes);
            serve_ = packed_.data();
        }
        serve_len_ = bytes;
        return true;
    }
    samples_.resize(block_frames * pack_.channels);
    const sf_count_t got = read_frames_s32(file_, info_.format, pack_.channels, samples_.data(),
                                           static_cast<sf_count_t>(block_frames), doubles_);
    if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
        error = "cannot read '" + path_ + "': " + sf_strerror(file_);
        return false;
    }
    const size_t frames = static_cast<size_t>(got);
    packed_.resize(frames * frame_bytes);
    pack_s32(samples_.data(), packed_.data(), frames, pack_);
    serve_ = packed_.data();
    serve_len_ = packed_.size();
    return true;
}

// Fills dst across block borders, so a result below max means end of input. A failure returns 0
// with error set, even if earlier blocks were already copied.
size_t SndfileInput::read(uint8_t *dst, size_t max, std::string &error)
{
    size_t done = 0;
    while (done < max) {
        if (serve_len_ == 0) {
            if (!refill(error)) {
                return 0;
            }
            if (serve_len_ == 0) {
                break;
            }
        }
        const size_t take = serve_len_ < max - done ? serve_len_ : max - done;
        std::memcpy(dst + done, serve_, take);
        serve_ += take;
        serve_len_ -= take;
        done += take;
    }
    return done;
}

// ---- RawFileInput ---------------------------------------------------------

RawFileInput::~RawFileInput()
{
    if (own_fd_ && fd_ >= 0) {
        close(fd_);
    }
}

bool RawFileInput::open(const std::string &path, std::string &error)
{
    path_ = path;
    if (path == "-") {
        fd_ = 0;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot read '" + path + "': " + std::strerror(errno);
            return false;
        }
        // Set at once, so that the destructor also closes a descriptor rejected below.
        own_fd_ = true;
    }
    struct stat info;
    // A size is recorded just for regular files; refill reads a negative size_ as a pipe. Opening
    // a directory for reading succeeds, so it is refused here and not at the first read.
    if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        size_ = static_cast<int64_t>(info.st_size);
    } else if (fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot read '" + path + "': it is a directory";
        return false;
    }
    return true;
}

void RawFileInput::set_repacking(const PackFormat &format, const std::vector<uint32_t> &order)
{
    pack_ = format;
    order_ = order;
    // The caller's pointer is replaced by one into the own copy, which lives as long as this
    // object.
    pack_.order = order_.empty() ? nullptr : order_.data();
    repack_ = !repack_is_copy(pack_);
}

// Expects packed_ to be used up. New bytes go behind the staged_len_ bytes that the last call kept
// back as an incomplete frame.
bool RawFileInput::refill(std::string &error)
{
    staged_.resize(kIoBlockBytes);
    packed_pos_ = 0;
    packed_len_ = 0;
    while (staged_len_ < staged_.size() && !eof_) {
        const ssize_t n = ::read(fd_, staged_.data() + staged_len_, staged_.size() - staged_len_);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "cannot read '" + path_ + "': " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            eof_ = true;
        }
        staged_len_ += static_cast<size_t>(n);
        if (size_ < 0) {
            break;  // a pipe: pass on what came
        }
    }
    if (!repack_) {
        // Trading buffers saves a copy; staged_ gets the old packed_ and is brought back to block
        // size.
        packed_.swap(staged_);
        packed_len_ = staged_len_;
        staged_.resize(kIoBlockBytes);
        staged_len_ = 0;
        return true;
    }
    const size_t frame_bytes = size_t{pack_.channels} * pack_.width;
    // A read can end inside a frame. With 4-byte frames, 10 bytes give 2 whole frames; the other 2
    // bytes move to the front of staged_ and wait for the rest.
    const size_t whole = staged_len_ / frame_bytes;
    packed_.resize(kIoBlockBytes);
    repack_bytes(staged_.data(), packed_.data(), whole, pack_);
    packed_len_ = whole * frame_bytes;
    const size_t tail = staged_len_ - packed_len_;
    if (eof_) {
        // A partial sample frame at the very end goes on as it is.
        std::memcpy(packed_.data() + packed_len_, staged_.data() + packed_len_, tail);
        packed_len_ += tail;
        staged_len_ = 0;
    } else {
        std::memmove(staged_.data(), staged_.data() + packed_len_, tail);
        staged_len_ = tail;
    }
    return true;
}

size_t RawFileInput::read(uint8_t *dst, size_t max, std::string &error)
{
    size_t done = 0;
    while (done < max) {
        if (packed_pos_ == packed_len_) {
            if (eof_ && staged_len_ == 0) {
                break;
            }
            if (!refill(error)) {
                return 0;
            }
            if (packed_len_ == 0 && eof_ && staged_len_ == 0) {
                break;
            }
            // Nothing may be ready yet if a pipe delivered less than one frame, so the loop asks
            // again instead of ending.
            continue;
        }
        const size_t take = packed_len_ - packed_pos_ < max - done ? packed_len_ - packed_pos_ : max - done;
        std::memcpy(dst + done, packed_.data() + packed_pos_, take);
        packed_pos_ += take;
        done += take;
    }
    return done;
}

// ---- writers ----------------------------------------------------------------

bool output_type(const std::string &path, const std::string &type, std::string &resolved, std::string &error)
{
    struct stat info;
    if (path != "-" && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot write '" + path + "': it is a directory; name a file in it";
        return false;
    }
    std::string t = type;
    // A given type wins over the extension; without one, "-" means WAV.
    if (t.empty()) {
        t = path == "-" ? "wav" : lower_extension(path);
    }
    for (char &c : t) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (t == "raw" || t == "pcm" || major_format_for_extension(t) != 0) {
        // "pcm" is folded into "raw" because open_writer knows just that name: "out.PCM" resolves
        // to "raw".
        resolved = t == "pcm" ? "raw" : t;
        return true;
    }
    error = "cannot write '" + path + "': no sound file format for " +
            (type.empty() ? "the extension '" + t + "'" : "-t " + type) +
            " (use .wav, .aiff, .flac, .au, .caf, .w64, .raw, ...; or -t TYPE before it)";
    return false;
}

// setup.type must be a name as output_type resolves it. Returns null with error set on failure.
std::unique_ptr<AudioWriter> open_writer(const WriterSetup &setup, std::string &error)
{
    if (setup.type == "raw") {
        return std::unique_ptr<AudioWriter>(new RawBytesWriter(setup));
    }
    if (setup.type == "wav" && !setup.seekable) {
        std::unique_ptr<PipeWavWriter> writer(new PipeWavWriter(setup));
        if (!writer->write_header(error)) {
            return nullptr;
        }
        return std::unique_ptr<AudioWriter>(writer.release());
    }
    std::unique_ptr<SndfileFdWriter> writer(new SndfileFdWriter(setup));
    if (!writer->open(major_format_for_extension(setup.type), error)) {
        return nullptr;
    }
    return std::unique_ptr<AudioWriter>(writer.release());
}

// ---- SndfileWriter --------------------------------------------------------

SndfileWriter::~SndfileWriter()
{
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

// The container comes from the extension alone. Widths other than 8, 24 and 32 are written as
// 16-bit.
bool SndfileWriter::open(const std::string &path, uint32_t channels, uint32_t rate, uint32_t element_bits,
                         std::string &error)
{
    const int major = major_format_for_extension(lower_extension(path));
    if (major == 0) {
        error = "cannot write '" + path + "': no sound file format for its extension";
        return false;
    }
    int subtypes[2] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_16};
    if (element_bits == 8) {
        subtypes[0] = SF_FORMAT_PCM_S8;
        subtypes[1] = SF_FORMAT_PCM_U8;
    } else if (element_bits == 24) {
        subtypes[0] = SF_FORMAT_PCM_24;
        subtypes[1] = SF_FORMAT_PCM_24;
    } else if (element_bits == 32) {
        subtypes[0] = SF_FORMAT_PCM_32;
        subtypes[1] = SF_FORMAT_PCM_24;
    }
    SF_INFO info;
    for (int subtype : subtypes) {
        std::memset(&info, 0, sizeof info);
        info.channels = static_cast<int>(channels);
        info.samplerate = static_cast<int>(rate);
        info.format = major | subtype;
        if (sf_format_check(&info)) {
            break;
        }
        info.format = 0;
    }
    if (info.format == 0) {
        error = "cannot write '" + path + "': " + format_info_name(major, SFC_GET_FORMAT_INFO) + " holds no " +
                std::to_string(element_bits) + "-bit PCM with " + std::to_string(channels) + " channels";
        return false;
    }
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file_ == nullptr) {
        error = "cannot write '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    path_ = path;
    return true;
}

// Takes interleaved samples at full 32-bit scale whatever the file's width; narrower files keep
// the upper bits. The count is in frames.
bool SndfileWriter::write(const int32_t *samples, size_t frames, std::string &error)
{
    const sf_count_t count = static_cast<sf_count_t>(frames);
    if (sf_writef_int(file_, samples, count) != count) {
        error = "cannot write '" + path_ + "': " + sf_strerror(file_);
        return false;
    }
    return true;
}

// Reports errors that the destructor would swallow. A second call finds no file and returns true.
bool SndfileWriter::close(std::string &error)
{
    if (file_ == nullptr) {
        return true;
    }
    const int result = sf_close(file_);
    file_ = nullptr;
    if (result != 0) {
        error = "cannot finish '" + path_ + "': " + sf_error_number(result);
        return false;
    }
    return true;
}

// ---- whole files ----------------------------------------------------------

bool read_sound_file(const std::string &path, SoundFileContents &contents, std::string &error)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = "cannot read '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    contents.format_name = format_info_name(info.format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO) + ", " +
                           format_info_name(info.format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO);
    contents.channels = static_cast<uint32_t>(info.channels);
    contents.rate = static_cast<uint32_t>(info.samplerate);
    contents.bits = bits_of_subtype(info.format);
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    // bits_of_subtype caps these at 24, but the samples here keep all 32 bits.
    if (subtype == SF_FORMAT_PCM_32) {
        contents.bits = 32;
    }
    contents.samples.resize(static_cast<size_t>(info.frames) * contents.channels);
    std::vector<double> scratch;
    const sf_count_t got =
        read_frames_s32(file, info.format, contents.channels, contents.samples.data(), info.frames, scratch);
    // A short read fails, though contents already holds the format fields and the frames read so
    // far. The error text must be fetched before sf_close frees the handle.
    const bool ok = got == info.frames;
    if (!ok) {
        error = "cannot read '" + path + "': " + sf_strerror(file);
    }
    sf_close(file);
    return ok;
}

}  // namespace zq_host
