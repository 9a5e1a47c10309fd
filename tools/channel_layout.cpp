/*
 * Works out which file channel feeds which plug-in position for 6 and 8 channels, and translates
 * speaker layouts from and to libsndfile's channel map. route_channels turns map values into
 * Speaker values, folds alternative surround names onto the pairs the plug-in has, and inverts the
 * result into to_plugin. A Speaker's enumerator value doubles as its plug-in position, so the
 * routing depends on the order of that enum. sndfile_map_of and wav_mask_order serve the way back,
 * when channels are written to a file. No state is kept between calls.
 */
#include "channel_layout.h"

#include <sndfile.h>

namespace zq_host {
namespace {

// Several libsndfile values fold onto one speaker, since plain left and front left mean the same
// position here. A value without a case, such as a rear centre, becomes `other`, which later makes
// the routing give up instead of guessing.
Speaker speaker_of(int sndfile_channel)
{
    switch (sndfile_channel) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
        return Speaker::fl;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
        return Speaker::fr;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
        return Speaker::fc;
    case SF_CHANNEL_MAP_LFE:
        return Speaker::lfe;
    case SF_CHANNEL_MAP_REAR_LEFT:
        return Speaker::bl;
    case SF_CHANNEL_MAP_REAR_RIGHT:
        return Speaker::br;
    case SF_CHANNEL_MAP_SIDE_LEFT:
        return Speaker::sl;
    case SF_CHANNEL_MAP_SIDE_RIGHT:
        return Speaker::sr;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        return Speaker::flc;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        return Speaker::frc;
    default:
        return Speaker::other;
    }
}

// Bit of the speaker in a WAVE_FORMAT_EXTENSIBLE channel mask.
uint32_t mask_bit(Speaker s)
{
    switch (s) {
    case Speaker::fl: return 0x1;
    case Speaker::fr: return 0x2;
    case Speaker::fc: return 0x4;
    case Speaker::lfe: return 0x8;
    case Speaker::bl: return 0x10;
    case Speaker::br: return 0x20;
    case Speaker::flc: return 0x40;
    case Speaker::frc: return 0x80;
    case Speaker::sl: return 0x200;
    case Speaker::sr: return 0x400;
    case Speaker::other: break;
    }
    // `other` gets a bit above those of the named speakers, so wav_mask_order puts such channels
    // last.
    return 0x80000000u;
}

bool has(const std::vector<Speaker> &speakers, Speaker s)
{
    for (Speaker x : speakers) {
        if (x == s) {
            return true;
        }
    }
    return false;
}

// Ascending mask-bit order. Its first six entries are the 5.1 layout, so one table serves both
// channel counts.
constexpr Speaker kWavOrder[8] = {Speaker::fl, Speaker::fr, Speaker::fc, Speaker::lfe,
                                  Speaker::bl, Speaker::br, Speaker::sl, Speaker::sr};

std::string speaker_list(const std::vector<Speaker> &speakers)
{
    std::string text;
    for (Speaker s : speakers) {
        text += (text.empty() ? "" : " ") + std::string(speaker_name(s));
    }
    return text;
}

}  // namespace

const char *speaker_name(Speaker s)
{
    // Indexed by the enumerator value, so the names must stay in the enum's order, with LFE before
    // FC; there is no range check.
    static constexpr const char *kNames[] = {"FL", "FR", "LFE", "FC", "BL", "BR", "SL", "SR", "FLC", "FRC", "other"};
    return kNames[static_cast<uint32_t>(s)];
}

ChannelRouting route_channels(uint32_t channels, const std::vector<int> &sndfile_map, bool as_is)
{
    ChannelRouting routing;
    // Start from the file's own order; the early returns below rely on to_plugin already being
    // complete.
    for (uint32_t k = 0; k < channels; ++k) {
        routing.to_plugin.push_back(k);
    }
    // Other channel counts have no layout to map: they pass straight through with no note and no
    // speakers.
    if (channels != 6 && channels != 8) {
        return routing;
    }
    std::vector<Speaker> speakers;
    // A map is used only when it has one entry per channel; an empty or mismatched one falls back
    // to WAV order.
    if (sndfile_map.size() == channels) {
        for (int c : sndfile_map) {
            speakers.push_back(speaker_of(c));
        }
        routing.note = "channel map " + speaker_list(speakers);
    } else {
        speakers.assign(kWavOrder, kWavOrder + channels);
        routing.note = "no channel map, taken as WAV order " + speaker_list(speakers);
    }
    if (as_is) {
        routing.note = "sent in the file's order (--channel-order as-is)";
        routing.file_speakers = speakers;
        return routing;
    }
    // A 5.1 file may name its surround pair side rather than back speakers
    // (WAV's 5.1 "side" mask); the plug-in has one pair for 6 channels.
    if (channels == 6) {
        // A file that has both a back and a side pair ends up with duplicate back speakers here,
        // which the search below rejects.
        for (Speaker &s : speakers) {
            s = s == Speaker::sl ? Speaker::bl : s == Speaker::sr ? Speaker::br : s;
        }
    }
    // Likewise a 7.1 file may carry its second pair as front left/right of
    // centre (the mask libsndfile writes by default for 8 channels): they
    // join the left and the right side as the side pair would.
    if (channels == 8 && !has(speakers, Speaker::sl) && !has(speakers, Speaker::sr)) {
        // Done only when neither side speaker is present. With a side speaker there, FLC and FRC
        // keep their values 8 and 9, which lie outside the eight positions, and the layout counts
        // as unmappable.
        for (Speaker &s : speakers) {
            s = s == Speaker::flc ? Speaker::sl : s == Speaker::frc ? Speaker::sr : s;
        }
    }
    // found[p] is the file channel that carries position p, or -1 while none has claimed it.
    std::vector<int> found(channels, -1);
    bool mapped = true;
    for (uint32_t k = 0; k < channels && mapped; ++k) {
        const uint32_t position = static_cast<uint32_t>(speakers[k]);
        // Rejects unknown speakers, positions the channel count does not have, and a position
        // claimed twice. When all channels pass, they hold distinct positions below `channels`, so
        // no -1 is left in `found` for the loop that fills to_plugin.
        if (speakers[k] == Speaker::other || position >= channels || found[position] >= 0) {
            mapped = false;
        } else {
            found[position] = static_cast<int>(k);
        }
    }
    if (!mapped) {
        routing.warning = "cannot map the layout " + speaker_list(speakers) + " to the plug-in's " +
                          (channels == 6 ? "FL FR LFE FC BL BR" : "FL FR LFE FC BL BR SL SR") +
                          "; the channels are sent in the file's order";
        routing.file_speakers.clear();
        return routing;
    }
    for (uint32_t p = 0; p < channels; ++p) {
        // For a 5.1 file in WAV order, FC is file channel 2 at position 3 and LFE is file channel
        // 3 at position 2, so to_plugin becomes 0 1 3 2 4 5 and identity turns false.
        routing.to_plugin[p] = static_cast<uint32_t>(found[p]);
        routing.identity = routing.identity && found[p] == static_cast<int>(p);
    }
    // The file's own speakers, as they were (side pair included).
    if (sndfile_map.size() == channels) {
        routing.file_speakers.clear();
        for (int c : sndfile_map) {
            routing.file_speakers.push_back(speaker_of(c));
        }
    } else {
        routing.file_speakers.assign(kWavOrder, kWavOrder + channels);
    }
    return routing;
}

// All or nothing: a single `other` discards the entries collected so far, because a map must name
// each channel. Front left comes back as SF_CHANNEL_MAP_LEFT even if the file said
// SF_CHANNEL_MAP_FRONT_LEFT.
std::vector<int> sndfile_map_of(const std::vector<Speaker> &speakers)
{
    std::vector<int> map;
    for (Speaker s : speakers) {
        switch (s) {
        case Speaker::fl: map.push_back(SF_CHANNEL_MAP_LEFT); break;
        case Speaker::fr: map.push_back(SF_CHANNEL_MAP_RIGHT); break;
        case Speaker::fc: map.push_back(SF_CHANNEL_MAP_CENTER); break;
        case Speaker::lfe: map.push_back(SF_CHANNEL_MAP_LFE); break;
        case Speaker::bl: map.push_back(SF_CHANNEL_MAP_REAR_LEFT); break;
        case Speaker::br: map.push_back(SF_CHANNEL_MAP_REAR_RIGHT); break;
        case Speaker::sl: map.push_back(SF_CHANNEL_MAP_SIDE_LEFT); break;
        case Speaker::sr: map.push_back(SF_CHANNEL_MAP_SIDE_RIGHT); break;
        case Speaker::flc: map.push_back(SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER); break;
        case Speaker::frc: map.push_back(SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER); break;
        case Speaker::other: return std::vector<int>();
        }
    }
    return map;
}

// Sorts channel indices, not the speakers themselves. Speakers FL FR LFE FC have the bits 1 2 8 4,
// so the last two swap and the order is 0 1 3 2. The strict comparison leaves channels with equal
// bits in file order.
std::vector<uint32_t> wav_mask_order(const std::vector<Speaker> &speakers)
{
    std::vector<uint32_t> order;
    for (uint32_t k = 0; k < speakers.size(); ++k) {
        order.push_back(k);
    }
    // A handful of channels: insertion sort by mask bit, stable.
    for (size_t i = 1; i < order.size(); ++i) {
        for (size_t j = i; j > 0 && mask_bit(speakers[order[j - 1]]) > mask_bit(speakers[order[j]]); --j) {
            const uint32_t t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    }
    return order;
}

std::string sox_layout_hint(uint32_t channels, const std::string &input)
{
    const char *remix = nullptr;
    const char *what = nullptr;
    switch (channels) {
    // SoX's remix counts input channels from 1 and writes silence for 0. The outputs are listed in
    // WAV order, FL FR FC LFE BL BR, not in the plug-in's order.
    case 3: remix = "remix 1 2 3 0 0 0"; what = "FL FR FC as 5.1 with silent LFE and surrounds"; break;
    case 4: remix = "remix 1 2 0 0 3 4"; what = "quad FL FR BL BR as 5.1 with silent FC and LFE"; break;
    case 5: remix = "remix 1 2 3 0 4 5"; what = "FL FR FC BL BR as 5.1 with a silent LFE"; break;
    case 7: remix = "remix 1 2 3 4 5 5 6 7"; what = "6.1 as 7.1, the back centre in both back channels"; break;
    default: return std::string();
    }
    // Standard input has no name to put in a command, so a placeholder file name is shown.
    const std::string in = input.empty() || input == "-" ? "IN.wav" : "'" + input + "'";
    return std::string("; make a layout it takes (") + what + ") with: sox " + in + " OUT.wav " + remix +
           "   or mix down to stereo: sox " + in + " -c 2 OUT.wav";
}

}  // namespace zq_host
