/*
 * Creates temporary output files, then renames or deletes them, and tells whether paths and
 * descriptors refer to the same file. OutputFile::create makes the temporary and enters its name
 * in a process-wide table; commit closes it, renames it and frees the slot, while discard, which
 * the destructor also runs, deletes it. A fatal signal takes another way out: the handler walks
 * the same table and unlinks what is still marked. Code that changes the table must hold a
 * SignalsBlocked while it does.
 */
#include "safe_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zq_host {
namespace {

// The temporaries a signal handler must remove. A process-wide table is the
// only thing a handler can reach; slots are filled and cleared with the
// signals blocked, and the handler only reads them.
constexpr int kSlots = 8;
char g_temp_paths[kSlots][PATH_MAX];
volatile sig_atomic_t g_temp_used[kSlots];

// Interrupts, and the deaths a fault (in the plug-in, say) or a closed pipe
// would bring: none may leave a temporary behind.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGABRT};

void cleanup_and_die(int sig)
{
    for (int i = 0; i < kSlots; ++i) {
        if (g_temp_used[i] != 0) {
            unlink(g_temp_paths[i]);
        }
    }
    signal(sig, SIG_DFL);
    // The signal being handled is blocked until this function returns, so the raise stays pending
    // and then kills the process by the default action; the parent sees the real signal as the
    // cause of death.
    raise(sig);
}

// Holds back the cleanup signals for one scope. One sent meanwhile stays pending until the
// destructor puts back the saved mask. Restoring that mask, rather than unblocking, lets scopes
// nest.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanupSignals) {
            sigaddset(&set, s);
        }
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
    sigset_t old_;
};

// Returns the slot taken, or -1 when the path does not fit or the table is full. A file without a
// slot is still removed by discard, just not by the handler.
int register_temp(const std::string &path)
{
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (g_temp_used[i] == 0) {
            std::memcpy(g_temp_paths[i], path.c_str(), path.size() + 1);
            g_temp_used[i] = 1;
            return i;
        }
    }
    return -1;
}

// "out.wav" gives "." and "out.wav"; "a/b/out.wav" gives "a/b" and "out.wav"; "/out.wav" needs its
// own case, as the part before the slash is empty.
void split_path(const std::string &path, std::string &dir, std::string &name)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        dir = ".";
        name = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

}  // namespace

void install_cleanup_handlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = cleanup_and_die;
    sigemptyset(&action.sa_mask);
    // Blocks the other cleanup signals while the handler runs, so that a second one cannot
    // interrupt the removal halfway.
    for (int s : kCleanupSignals) {
        sigaddset(&action.sa_mask, s);
    }
    for (int s : kCleanupSignals) {
        struct sigaction old;
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(s, &action, nullptr);
    }
}

bool FileIdentity::same_as(const FileIdentity &other) const
{
    // For existing files both names are empty, so device and inode decide, and two hard links to
    // one file count as the same.
    return exists == other.exists && dev == other.dev && ino == other.ino && name == other.name;
}

bool identify(const std::string &path, FileIdentity &identity, std::string &error)
{
    identity = FileIdentity();
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        identity.exists = true;
        identity.dev = info.st_dev;
        identity.ino = info.st_ino;
        return true;
    }
    std::string dir;
    split_path(path, dir, identity.name);
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "cannot write '" + path + "': no directory '" + dir + "'";
        return false;
    }
    identity.dev = info.st_dev;
    identity.ino = info.st_ino;
    return true;
}

void identify_fd(int fd, FileIdentity &identity)
{
    identity = FileIdentity();
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        identity.exists = true;
        identity.dev = info.st_dev;
        identity.ino = info.st_ino;
        return;
    }
    // A path's last part never holds a slash.
    identity.name = "/fd " + std::to_string(fd);
}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::create(const std::string &path, int stdout_fd, std::string &error)
{
    path_ = path;
    if (path == "-") {
        is_stdout_ = true;
        fd_ = stdout_fd;
        struct stat info;
        // Redirected output counts as seekable only while its offset is 0; a file already written
        // past its start is treated like a stream.
        seekable_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && lseek(fd_, 0, SEEK_CUR) == 0;
        return true;
    }
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        error = "cannot write '" + path + "': it is a directory";
        return false;
    }
    // Through a symbolic link the file it names is replaced, as writing in
    // place would; the temporary goes beside that file, for the rename.
    target_ = path;
    struct stat link;
    char resolved[PATH_MAX];
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && exists &&
        realpath(path.c_str(), resolved) != nullptr) {
        target_ = resolved;
    }
    std::string dir;
    std::string name;
    split_path(target_, dir, name);
    // "a/out.wav" gives "a/.out.wav.zqtmp-XXXXXX"; a bare "out.wav" gets no "./" in front.
    std::string pattern = (dir == "." && target_.find('/') == std::string::npos ? std::string() : dir + "/") +
                          "." + name + ".zqtmp-XXXXXX";
    std::string temp = pattern;
    {
        // Without this, a signal between mkstemp and register_temp would leave a file the handler
        // does not know of.
        SignalsBlocked blocked;
        const int fd = mkstemp(&temp[0]);
        if (fd < 0) {
            error = "cannot write '" + path + "': cannot create a file in '" + dir + "': " + std::strerror(errno);
            return false;
        }
        slot_ = register_temp(temp);
        fd_ = fd;
        temp_ = temp;
    }
    // mkstemp makes 0600; a finished output gets the mode of the file it
    // replaces, or the usual one.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 a new
    // file gets 0644.
    umask(mask);
    fchmod(fd_, exists ? (info.st_mode & 07777) : (0666 & ~mask));
    seekable_ = true;
    return true;
}

bool OutputFile::close_fd(std::string &error)
{
    if (fd_ < 0 || is_stdout_) {
        return true;
    }
    const int result = close(fd_);
    // Cleared even when close fails, so that discard never closes the same number twice.
    fd_ = -1;
    if (result != 0) {
        error = "cannot finish '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string &error)
{
    // A second commit, or one on standard output, has nothing to rename and succeeds. After a
    // failure below, temp_ stays set and discard can still remove the file.
    if (is_stdout_ || temp_.empty()) {
        return true;
    }
    if (!close_fd(error)) {
        return false;
    }
    SignalsBlocked blocked;
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        error = "cannot put '" + path_ + "' in place: " + std::strerror(errno);
        return false;
    }
    if (slot_ >= 0) {
        g_temp_used[slot_] = 0;
        slot_ = -1;
    }
    temp_.clear();
    return true;
}

void OutputFile::discard()
{
    // Standard output belongs to the caller, so its descriptor is forgotten but not closed.
    if (fd_ >= 0 && !is_stdout_) {
        close(fd_);
    }
    fd_ = -1;
    if (!temp_.empty()) {
        SignalsBlocked blocked;
        unlink(temp_.c_str());
        if (slot_ >= 0) {
            g_temp_used[slot_] = 0;
            slot_ = -1;
        }
        temp_.clear();
    }
}

}  // namespace zq_host
