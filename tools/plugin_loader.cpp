#include "plugin_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

namespace zq_host {
namespace {

bool is_directory(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string join(const std::string &dir, const char *name)
{
    if (!dir.empty() && dir.back() == '/') {
        return dir + name;
    }
    return dir + "/" + name;
}

}  // namespace

std::string resolve_plugin_path(const std::string &option)
{
    if (!option.empty()) {
        return is_directory(option) ? join(option, kPluginFileName) : option;
    }
#ifdef ZQ_DEFAULT_PLUGIN_DIR
    const std::string built = join(ZQ_DEFAULT_PLUGIN_DIR, kPluginFileName);
    if (is_file(built)) {
        return built;
    }
#endif
    return kPluginFileName;
}

LoadedPlugin::~LoadedPlugin()
{
    if (library_ != nullptr) {
        dlclose(library_);
    }
}

bool LoadedPlugin::load(const std::string &path, std::string &error)
{
    // RTLD_NOW: an unresolved symbol shows up here, not in the middle of a
    // decode. RTLD_LOCAL: the plug-in's names stay out of the global scope.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *reason = dlerror();
        error = "cannot load plug-in '" + path + "': " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    dlerror();
    const auto *entry = static_cast<const codec_entry *>(dlsym(library, kEntrySymbol));
    const char *reason = dlerror();
    if (reason != nullptr || entry == nullptr) {
        error = "plug-in '" + path + "' has no entry record " + kEntrySymbol +
                (reason != nullptr ? std::string(": ") + reason : std::string());
        dlclose(library);
        return false;
    }
    if (entry->name == nullptr || std::strcmp(entry->name, "pcm") != 0) {
        error = "plug-in '" + path + "' names its codec '" +
                (entry->name != nullptr ? entry->name : "(null)") + "', expected 'pcm'";
        dlclose(library);
        return false;
    }
    if (entry->init_decoder == nullptr || entry->de_init == nullptr || entry->set_config == nullptr ||
        entry->get_max_pcm_out_size == nullptr || entry->get_max_bits_out_size == nullptr ||
        entry->decode_frame == nullptr) {
        error = "plug-in '" + path + "': the entry record has an empty operation slot";
        dlclose(library);
        return false;
    }
    library_ = library;
    entry_ = entry;
    path_ = path;
    return true;
}

}  // namespace zq_host
