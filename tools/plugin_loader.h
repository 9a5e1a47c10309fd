// Loads the decoder plug-in as the host framework does: by file name with
// dlopen, then the entry record by its symbol name with dlsym.
#ifndef ZQ_TOOLS_PLUGIN_LOADER_H
#define ZQ_TOOLS_PLUGIN_LOADER_H

#include <string>

#include "zq_audio_decode.h"

namespace zq_host {

inline constexpr const char *kPluginFileName = "libZQ.AUDIO.PCM.decode.so";
inline constexpr const char *kEntrySymbol = "zq_audio_decode_entry";

// Where to load the plug-in from. `option` is the --plugin argument: a file,
// or a directory that holds kPluginFileName. Without it the build's plug-in
// directory is used when the file is there, and otherwise the bare file name,
// which leaves the search to the dynamic loader (LD_LIBRARY_PATH and so on).
std::string resolve_plugin_path(const std::string &option);

// An open plug-in and its entry record; closes the library when destroyed.
class LoadedPlugin {
public:
    LoadedPlugin() = default;
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin &) = delete;
    LoadedPlugin &operator=(const LoadedPlugin &) = delete;

    // Opens `path` and checks the record: the codec name "pcm" and every
    // operation slot filled. On failure returns false with a message naming
    // the file and the reason in `error`, and nothing stays open.
    bool load(const std::string &path, std::string &error);

    const codec_entry &entry() const { return *entry_; }
    const std::string &path() const { return path_; }

private:
    void *library_ = nullptr;
    const codec_entry *entry_ = nullptr;
    std::string path_;
};

}  // namespace zq_host

#endif
