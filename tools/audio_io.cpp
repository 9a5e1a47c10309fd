#include "audio_io.h"

#include <cerrno>
#include <cstring>

namespace zq_host {
namespace {

// Sample frames read from a sound file at a time.
constexpr sf_count_t kReadBlockFrames = 1024;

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
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension != nullptr &&
            ext == info.extension) {
            return info.format;
        }
    }
    return 0;
}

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

// Floating-point data is read as full-scale integers, clipped rather than
// wrapped when it lies outside -1 ... 1.
void set_float_reading(SNDFILE *file, int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
        sf_command(file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
}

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
        return false;
    }
    path_ = path;
    set_float_reading(file_, info_.format);
    bits_ = natural_bits();
    return true;
}

uint32_t SndfileInput::natural_bits() const
{
    return bits_of_subtype(info_.format);
}

std::string SndfileInput::format_name() const
{
    return format_info_name(info_.format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO) + ", " +
           format_info_name(info_.format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO);
}

void SndfileInput::set_packing(uint32_t bits, bool big_endian, bool signed_8bit)
{
    bits_ = bits;
    big_endian_ = big_endian;
    signed_8bit_ = signed_8bit;
}

bool SndfileInput::refill(std::string &error)
{
    const size_t channels = static_cast<size_t>(info_.channels);
    samples_.resize(static_cast<size_t>(kReadBlockFrames) * channels);
    const sf_count_t got = sf_readf_int(file_, samples_.data(), kReadBlockFrames);
    if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
        error = "cannot read '" + path_ + "': " + sf_strerror(file_);
        return false;
    }
    const size_t count = static_cast<size_t>(got) * channels;
    const size_t width = bits_ / 8u;
    packed_.resize(count * width);
    packed_pos_ = 0;
    uint8_t *dst = packed_.data();
    // libsndfile hands out samples left-justified in 32 bits; the upper
    // `bits_` of each are the sample at the plug-in's width.
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(samples_[i]);
        uint8_t bytes[3];
        if (width == 1) {
            bytes[0] = static_cast<uint8_t>((v >> 24) ^ (signed_8bit_ ? 0u : 0x80u));
        } else if (width == 2) {
            bytes[0] = static_cast<uint8_t>(v >> 16);
            bytes[1] = static_cast<uint8_t>(v >> 24);
        } else {
            bytes[0] = static_cast<uint8_t>(v >> 8);
            bytes[1] = static_cast<uint8_t>(v >> 16);
            bytes[2] = static_cast<uint8_t>(v >> 24);
        }
        for (size_t b = 0; b < width; ++b) {
            dst[b] = big_endian_ ? bytes[width - 1 - b] : bytes[b];
        }
        dst += width;
    }
    return true;
}

size_t SndfileInput::read(uint8_t *dst, size_t max, std::string &error)
{
    size_t done = 0;
    while (done < max) {
        if (packed_pos_ == packed_.size()) {
            if (!refill(error)) {
                return 0;
            }
            if (packed_.empty()) {
                break;
            }
        }
        size_t take = packed_.size() - packed_pos_;
        if (take > max - done) {
            take = max - done;
        }
        std::memcpy(dst + done, packed_.data() + packed_pos_, take);
        packed_pos_ += take;
        done += take;
    }
    return done;
}

// ---- RawFileInput ---------------------------------------------------------

RawFileInput::~RawFileInput()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool RawFileInput::open(const std::string &path, std::string &error)
{
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    path_ = path;
    return true;
}

size_t RawFileInput::read(uint8_t *dst, size_t max, std::string &error)
{
    const size_t got = std::fread(dst, 1, max, file_);
    if (got == 0 && std::ferror(file_)) {
        error = "cannot read '" + path_ + "': " + std::strerror(errno);
    }
    return got;
}

// ---- SndfileWriter --------------------------------------------------------

SndfileWriter::~SndfileWriter()
{
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

bool writable_sound_path(const std::string &path, std::string &error)
{
    const std::string ext = lower_extension(path);
    if (major_format_for_extension(ext) == 0) {
        error = "cannot write '" + path + "': no sound file format for the extension '" + ext +
                "' (use .wav, .aiff, .flac, .au, .caf, .w64, ...)";
        return false;
    }
    return true;
}

bool SndfileWriter::open(const std::string &path, uint32_t channels, uint32_t rate, uint32_t element_bits,
                         std::string &error)
{
    if (!writable_sound_path(path, error)) {
        return false;
    }
    const int major = major_format_for_extension(lower_extension(path));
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

bool SndfileWriter::write(const int32_t *samples, size_t frames, std::string &error)
{
    const sf_count_t count = static_cast<sf_count_t>(frames);
    if (sf_writef_int(file_, samples, count) != count) {
        error = "cannot write '" + path_ + "': " + sf_strerror(file_);
        return false;
    }
    return true;
}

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
    set_float_reading(file, info.format);
    contents.format_name = format_info_name(info.format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO) + ", " +
                           format_info_name(info.format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO);
    contents.channels = static_cast<uint32_t>(info.channels);
    contents.rate = static_cast<uint32_t>(info.samplerate);
    contents.bits = bits_of_subtype(info.format);
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_PCM_32) {
        contents.bits = 32;
    }
    contents.samples.resize(static_cast<size_t>(info.frames) * contents.channels);
    const sf_count_t got = sf_readf_int(file, contents.samples.data(), info.frames);
    const bool ok = got == info.frames;
    if (!ok) {
        error = "cannot read '" + path + "': " + sf_strerror(file);
    }
    sf_close(file);
    return ok;
}

}  // namespace zq_host
