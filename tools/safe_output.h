// Outputs that never destroy data: each is written under a temporary name in
// its own directory and renamed into place only when the whole decode has
// succeeded; the temporaries go away on failure and on SIGINT, SIGTERM and
// SIGHUP (and on a crash). An output that is the input, or another output,
// is refused.
#ifndef ZQ_TOOLS_SAFE_OUTPUT_H
#define ZQ_TOOLS_SAFE_OUTPUT_H

#include <sys/types.h>

#include <string>

namespace zq_host {

// Installs the handlers that remove registered temporaries and then die of
// the same signal. Call once, before the first OutputFile is created.
void install_cleanup_handlers();

// Where a path's data lives: the device and inode of the file, or, for a
// file that does not exist yet, of its directory plus its last name part.
struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // last path component, when !exists
    bool same_as(const FileIdentity &other) const;
};

// False with `error` when the directory of a path that does not exist yet
// cannot be found.
bool identify(const std::string &path, FileIdentity &identity, std::string &error);

// What an open descriptor is: a regular file's identity, or, for a pipe or
// a terminal, something no path can be the same as.
void identify_fd(int fd, FileIdentity &identity);

// One output file. "-" is standard output, written through `stdout_fd`.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates the temporary file (or takes standard output).
    bool create(const std::string &path, int stdout_fd, std::string &error);
    int fd() const { return fd_; }
    bool is_stdout() const { return is_stdout_; }
    // A regular file the writer may seek in (standard output redirected to a file, or a temporary).
    bool seekable() const { return seekable_; }
    const std::string &path() const { return path_; }
    // Closes the descriptor (once the writer is done with it); false on a write-back error.
    bool close_fd(std::string &error);
    // Renames the temporary into place.
    bool commit(std::string &error);
    // Removes the temporary; nothing happens after commit.
    void discard();

private:
    std::string path_;
    std::string target_;  // what the temporary is renamed to: path_, or the file its link names
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;
    bool is_stdout_ = false;
    bool seekable_ = false;
};

}  // namespace zq_host

#endif
