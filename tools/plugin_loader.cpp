/*
 * Finds the plug-in file, checks its ELF structure by hand and only then lets the dynamic loader
 * open it. resolve_plugin_path() turns an option or the program's own location into a path;
 * LoadedPlugin::load() runs check_plugin_file() on the path it is given, opens the library and
 * validates the entry record. The library handle and the record are stored together after the last
 * check, and the record lives inside the library, so it is usable only while the LoadedPlugin
 * exists.
 */
#include "plugin_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace zq_host {
namespace {

// stat follows symbolic links. A path that cannot be examined counts as no directory, so it is
// kept as a file name and the later open reports the reason.
bool is_directory(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string join(const std::string &dir, const char *name)
{
    if (!dir.empty() && dir.back() == '/') {
        return dir + name;
    }
    return dir + "/" + name;
}

// Empty when the link cannot be read. readlink adds no terminating zero, so the string is built
// from the returned length.
std::string own_directory()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return std::string();
    }
    const std::string exe(buffer, static_cast<size_t>(n));
    const size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

#if UINTPTR_MAX > 0xFFFFFFFFu
using ElfHeader = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
constexpr unsigned char kElfClass = ELFCLASS64;
constexpr const char *kClassName = "64-bit";
#else
using ElfHeader = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
constexpr unsigned char kElfClass = ELFCLASS32;
constexpr const char *kClassName = "32-bit";
#endif

// A short read counts as failure, so a true result means `dst` is completely filled.
bool read_at(int fd, void *dst, size_t size, uint64_t offset)
{
    return pread(fd, dst, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The machine this program is built for, read off its own ELF header.
int own_machine()
{
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No 16-bit machine number equals -1, so a plug-in is refused when the program's own
        // header cannot be read.
        return -1;
    }
    ElfHeader header;
    const bool ok = read_at(fd, &header, sizeof header, 0);
    close(fd);
    return ok ? header.e_machine : -1;
}

// Divides instead of multiplying so that large header values cannot overflow. With size 1000,
// offset 900 and entries of 56 bytes, 100 / 56 allows one entry, not two. An empty table fits
// wherever its offset points, as in a file without section headers.
bool table_fits(uint64_t offset, uint64_t count, uint64_t entry, uint64_t size)
{
    return count == 0 || (offset <= size && entry != 0 && count <= (size - offset) / entry);
}

}  // namespace

std::string resolve_plugin_path(const std::string &option, std::vector<std::string> &tried)
{
    tried.clear();
    if (!option.empty()) {
        // The result is not tested for existence here; check_plugin_file() reports a missing file.
        // `tried` stays empty on this path.
        return is_directory(option) ? join(option, kPluginFileName) : option;
    }
    const std::string dir = own_directory();
    if (dir.empty()) {
        return std::string();
    }
    // Installed: <prefix>/bin/zq_pcm_host and <prefix>/lib/zq_pcm_decode/;
    // in a build tree the plug-in sits beside the program or one level up.
    for (const std::string &candidate : {join(dir + "/" + kInstalledPluginDir, kPluginFileName),
                                         join(dir, kPluginFileName), join(dir + "/..", kPluginFileName)}) {
        tried.push_back(candidate);
        if (is_regular(candidate)) {
            char real[PATH_MAX];
            // Resolves the '..' parts and links for a plain path, and falls back to the candidate
            // as built.
            return realpath(candidate.c_str(), real) != nullptr ? std::string(real) : candidate;
        }
    }
    return std::string();
}

bool check_plugin_file(const std::string &path, std::string &error)
{
    const std::string what = "cannot load plug-in '" + path + "': ";
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = what + std::strerror(errno);
        return false;
    }
    struct stat info;
    // If fstat fails, the zeroed mode is neither a directory nor a regular file, so the message
    // below still reads a defined value.
    std::memset(&info, 0, sizeof info);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        error = what + (S_ISDIR(info.st_mode) ? "it is a directory without " + std::string(kPluginFileName)
                                               : std::string("not a regular file"));
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    ElfHeader header;
    std::memset(&header, 0, sizeof header);
    const bool have_header = size >= sizeof header && read_at(fd, &header, sizeof header, 0);
    std::string problem;
    // The order matters: the magic shows that the header means anything, and class and byte order
    // must match before its wider fields can be read as this program's own struct.
    if (!have_header || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        problem = "not an ELF file (" + std::to_string(size) + " bytes)";
    } else if (header.e_ident[EI_CLASS] != kElfClass) {
        problem = std::string("not a ") + kClassName + " ELF file, which this program needs";
    } else if (header.e_ident[EI_DATA] != ELFDATA2LSB) {
        problem = "not a little-endian ELF file";
    } else if (header.e_type != ET_DYN) {
        problem = "not a shared object (ELF type " + std::to_string(header.e_type) + ")";
    } else if (static_cast<int>(header.e_machine) != own_machine()) {
        problem = "built for another machine (ELF machine " + std::to_string(header.e_machine) + ", this program " +
                  std::to_string(own_machine()) + ")";
    } else if (!table_fits(header.e_phoff, header.e_phnum, header.e_phentsize, size) ||
               !table_fits(header.e_shoff, header.e_shnum, header.e_shentsize, size) ||
               header.e_phentsize != sizeof(ProgramHeader)) {
        problem = "cut short: its header tables run past its " + std::to_string(size) + " bytes";
    } else {
        for (uint32_t i = 0; i < header.e_phnum && problem.empty(); ++i) {
            ProgramHeader ph;
            if (!read_at(fd, &ph, sizeof ph, header.e_phoff + uint64_t{i} * header.e_phentsize)) {
                problem = "unreadable program header";
            } else if (ph.p_type == PT_LOAD &&
                       (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)) {
                problem = "cut short: a loadable segment runs past its " + std::to_string(size) + " bytes";
            }
        }
    }
    close(fd);
    if (!problem.empty()) {
        error = what + problem;
        return false;
    }
    return true;
}

LoadedPlugin::~LoadedPlugin()
{
    if (library_ != nullptr) {
        dlclose(library_);
    }
}

// The members are set only at the end, so a failed load leaves the object as it was. Anything
// using entry() must be finished before this object is destroyed, because the destructor unloads
// the code behind the record.
bool LoadedPlugin::load(const std::string &given, std::string &error)
{
    if (!check_plugin_file(given, error)) {
        return false;
    }
    // A name without a slash would send dlopen to the loader's search path.
    const std::string path = given.find('/') == std::string::npos ? "./" + given : given;
    // RTLD_NOW: an unresolved symbol shows up here, not in the middle of a
    // decode. RTLD_LOCAL: the plug-in's names stay out of the global scope.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *reason = dlerror();
        error = "cannot load plug-in '" + given + "': " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    // Clears any older error, so that the dlerror() after dlsym speaks for that lookup alone.
    dlerror();
    const auto *entry = static_cast<const codec_entry *>(dlsym(library, kEntrySymbol));
    const char *reason = dlerror();
    if (reason != nullptr || entry == nullptr) {
        error = "plug-in '" + given + "' has no entry record " + kEntrySymbol +
                (reason != nullptr ? std::string(": ") + reason : std::string());
        dlclose(library);
        return false;
    }
    // The name is text inside the library, so the message is put together before dlclose.
    if (entry->name == nullptr || std::strcmp(entry->name, "pcm") != 0) {
        error = "plug-in '" + given + "' names its codec '" +
                (entry->name != nullptr ? entry->name : "(null)") + "', expected 'pcm'";
        dlclose(library);
        return false;
    }
    // Checked once here, so callers such as DecoderSession can call the slots without testing
    // them.
    if (entry->init_decoder == nullptr || entry->de_init == nullptr || entry->set_config == nullptr ||
        entry->get_max_pcm_out_size == nullptr || entry->get_max_bits_out_size == nullptr ||
        entry->decode_frame == nullptr) {
        error = "plug-in '" + given + "': the entry record has an empty operation slot";
        dlclose(library);
        return false;
    }
    library_ = library;
    entry_ = entry;
    path_ = given;
    return true;
}

}  // namespace zq_host
