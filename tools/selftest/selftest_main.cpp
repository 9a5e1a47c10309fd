// zq_pcm_selftest [--plugin PATH]: checks a plug-in where it runs (see
// plugin_selftest.h). Without --plugin it loads the plug-in from the
// installed layout relative to its own executable, else from its own
// directory (a build tree, or both files pushed to one directory of a device).
// Exit status: 0 all checks passed, 1 a check failed, 2 a bad command line.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugin_selftest.h"
#include "zq_version.h"

#ifndef ZQ_PLUGIN_RELATIVE_DIR
#define ZQ_PLUGIN_RELATIVE_DIR "../lib/zq_pcm_decode"
#endif

namespace {

constexpr const char kPluginFileName[] = "libZQ.AUDIO.PCM.decode.so";

bool is_directory(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

// `dir`/`name` into `out`; false when it does not fit.
bool join(char *out, size_t size, const char *dir, const char *name)
{
    const int n = snprintf(out, size, "%s/%s", dir, name);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The plug-in next to this executable: first where an install puts it, then
// in the executable's own directory. False when /proc/self/exe is unreadable.
bool default_plugin_path(char *out, size_t size)
{
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return false;
    }
    exe[n] = '\0';
    char *slash = strrchr(exe, '/');
    if (slash == nullptr) {
        return false;
    }
    *slash = '\0';
    char installed_dir[PATH_MAX];
    if (join(installed_dir, sizeof installed_dir, exe, ZQ_PLUGIN_RELATIVE_DIR) &&
        join(out, size, installed_dir, kPluginFileName) && is_file(out)) {
        return true;
    }
    return join(out, size, exe, kPluginFileName);
}

void usage(FILE *to)
{
    fprintf(to,
            "usage: zq_pcm_selftest [--plugin PATH]\n"
            "Loads the decoder plug-in as the host does, decodes generated streams of every\n"
            "configuration into buffers that end at a guard page, compares them with its own\n"
            "model and checks the refusals of bad calls. Prints a verdict line; exit status 0\n"
            "when every check passed, 1 otherwise.\n"
            "  --plugin PATH  the plug-in file, or the directory holding %s\n"
            "                 (default: %s/ relative to this program, else its own directory)\n"
            "  --version      print the version\n",
            kPluginFileName, ZQ_PLUGIN_RELATIVE_DIR);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *option = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
            option = argv[++i];
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else if (strcmp(argv[i], "--version") == 0) {
            printf("zq_pcm_selftest %s\n", ZQ_VERSION_STRING);
            return 0;
        } else {
            fprintf(stderr, "zq_pcm_selftest: unknown argument '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    char path[PATH_MAX];
    if (option != nullptr) {
        if (is_directory(option) ? !join(path, sizeof path, option, kPluginFileName)
                                 : snprintf(path, sizeof path, "%s", option) >= static_cast<int>(sizeof path)) {
            fprintf(stderr, "zq_pcm_selftest: plug-in path too long: %s\n", option);
            return 2;
        }
    } else if (!default_plugin_path(path, sizeof path)) {
        fprintf(stderr, "zq_pcm_selftest: cannot locate this program (/proc/self/exe); give --plugin PATH\n");
        return 2;
    }
    return run_plugin_selftest(path, stdout);
}
