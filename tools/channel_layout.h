// Speaker layouts: which channel of a file goes to which position of the
// plug-in's 6/8-channel input, and back.
//
// The plug-in's positions are c0 = front left, c1 = front right, c2 = LFE,
// c3 = front centre, c4 = back left, c5 = back right, c6 = side left,
// c7 = side right: its downmix L = c0 + c4 + c3 (+ c6), R = c1 + c5 + c3
// (+ c7) is then FL + FC + BL (+ SL) / FR + FC + BR (+ SR) with the LFE left
// out, and its channel blocks come out in the order c0 c1 c3 c2 c4 c5 c6 c7.
// WAV/SMPTE order is FL FR FC LFE BL BR (SL SR): positions 2 and 3 exchanged.
#ifndef ZQ_TOOLS_CHANNEL_LAYOUT_H
#define ZQ_TOOLS_CHANNEL_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace zq_host {

// The first eight are the plug-in's positions c0 ... c7 in order.
enum class Speaker : uint8_t { fl, fr, lfe, fc, bl, br, sl, sr, flc, frc, other };

// "FL", "FR", "LFE", ...
const char *speaker_name(Speaker s);

// Block position p of a decoded 6/8-channel frame holds plug-in position
// kBlockOrder[p].
inline constexpr uint32_t kBlockOrder[8] = {0, 1, 3, 2, 4, 5, 6, 7};

struct ChannelRouting {
    // to_plugin[p]: the file channel sent at plug-in position p.
    std::vector<uint32_t> to_plugin;
    // The file's speakers in its own order (for the channel mask of
    // --channels-out); empty when the layout is unknown.
    std::vector<Speaker> file_speakers;
    bool identity = true;
    std::string note;     // how the layout was found, for the summary
    std::string warning;  // the layout could not be mapped; sent as it is
};

// libsndfile's channel map of the file (SF_CHANNEL_MAP_* per channel), or
// an empty vector when the file has none. `as_is` keeps the file's order.
ChannelRouting route_channels(uint32_t channels, const std::vector<int> &sndfile_map, bool as_is);

// libsndfile's channel map values for `speakers`; empty when one has none.
std::vector<int> sndfile_map_of(const std::vector<Speaker> &speakers);

// The order to write a file's channels in a WAV file: WAVE_FORMAT_EXTENSIBLE
// ties the channel order to the mask's bit order, so channels kept in
// another order (CAF and AIFF allow any) are put in that order. order[k] is
// the file channel written as channel k.
std::vector<uint32_t> wav_mask_order(const std::vector<Speaker> &speakers);

// The SoX command that turns a file of `channels` channels (3, 4, 5 or 7)
// into a layout the plug-in takes; empty for other counts.
std::string sox_layout_hint(uint32_t channels, const std::string &input);

}  // namespace zq_host

#endif
