// Loads the decoder plug-in as the host framework does: by file name with
// dlopen, then the entry record by its symbol name with dlsym.
#ifndef ZQ_TOOLS_PLUGIN_LOADER_H
#define ZQ_TOOLS_PLUGIN_LOADER_H

#include <string>
#include <vector>

#include "zq_audio_decode.h"

namespace zq_host {

inline constexpr const char *kPluginFileName = "libZQ.AUDIO.PCM.decode.so";
inline constexpr const char *kEntrySymbol = "zq_audio_decode_entry";
// Where an installation keeps the plug-in, from the program's own directory
// (the build's install layout says; ../lib/zq_pcm_decode without one).
#ifndef ZQ_PLUGIN_RELATIVE_DIR
#define ZQ_PLUGIN_RELATIVE_DIR "../lib/zq_pcm_decode"
#endif
inline constexpr const char *kInstalledPluginDir = ZQ_PLUGIN_RELATIVE_DIR;

// Where to load the plug-in from. `option` is the --plugin argument: a file
// (used as given: "my.so" is the file in the current directory), or a
// directory that holds kPluginFileName. Without it, the places beside the
// program are tried in order (installed layout, the program's directory,
// the build tree above it); `tried` lists them. Returns an empty string
// when none holds the plug-in.
std::string resolve_plugin_path(const std::string &option, std::vector<std::string> &tried);

// Checks that `path` is a complete ELF shared object for this machine
// before it goes near dlopen (which blocks on a FIFO and faults on a
// truncated file). False with the reason in `error`.
bool check_plugin_file(const std::string &path, std::string &error);

// An open plug-in and its entry record; closes the library when destroyed.
class LoadedPlugin {
public:
    LoadedPlugin() = default;
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin &) = delete;
    LoadedPlugin &operator=(const LoadedPlugin &) = delete;

    // Checks and opens `path` and checks the record: the codec name "pcm"
    // and every operation slot filled. On failure returns false with a
    // message naming the file and the reason in `error`, and nothing stays open.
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
