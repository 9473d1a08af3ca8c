// The POSIX side of files.h: reading and writing files with open, read,
// write, fsync and rename, the checks made with stat, and temporary folders;
// writes inside an open folder with openat and renameat2; random bytes from
// getrandom.
//
// 64-bit file sizes and offsets in this 32-bit program, so that a file of
// 2 GiB or more is measured and refused rather than failing to stat, and a
// capture past 2 GiB is written, not refused by the file system.
#define _FILE_OFFSET_BITS 64

#include "host/base/files.h"
#include "host/base/files_system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace gh::base {

using namespace detail;

namespace {

// What a file of this st_mode is when it is not a regular file, as a message
// says it: "is a folder", "is a FIFO, not a regular file".
const char* file_kind(unsigned mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

// The checks made on the path before it is opened and again on the open
// file, since the path may name another file by then.
bool acceptable(const std::string& path, const struct stat& st, uint64_t max_bytes, const char* kind,
                std::string& error) {
    if (!S_ISREG(st.st_mode)) {
        error = path + ": " + file_kind(st.st_mode);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        error = path + ": is " + std::to_string(st.st_size) + " bytes; " + kind + " may be at most " +
                size_text(max_bytes);
        return false;
    }
    return true;
}

bool fail_errno(const std::string& path, const char* what, std::string& error) {
    error = path + ": " + what + " (" + std::strerror(errno) + ")";
    return false;
}

}  // namespace

bool read_input_file(const std::string& path, uint64_t max_bytes, const char* kind, std::vector<uint8_t>& bytes,
                     std::string& error) {
    bytes.clear();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail_errno(path, "cannot open", error);
    if (!acceptable(path, st, max_bytes, kind, error)) return false;
    // O_NONBLOCK: should the path have become a FIFO since, opening it must not wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail_errno(path, "cannot open", error);
    bool ok = fstat(fd, &st) == 0 ? acceptable(path, st, max_bytes, kind, error) : fail_errno(path, "cannot read", error);
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = fail_errno(path, "cannot read", error);
                break;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        uint8_t more;
        if (ok && read(fd, &more, 1) > 0) {
            error = path + ": changed while it was read";
            ok = false;
        }
    }
    close(fd);
    if (!ok) bytes.clear();
    return ok;
}

namespace {

namespace fs = std::filesystem;

constexpr int kMaxSymlinks = 40;

// The file a chain of symlinks ends at; `path` itself when it is no symlink
// or does not exist.
std::string follow_symlinks(const std::string& path) {
    fs::path p = path;
    for (int hop = 0; hop < kMaxSymlinks; ++hop) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::error_code ec;
        const fs::path link = fs::read_symlink(p, ec);
        if (ec) break;
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return p.string();
}

// Temporary files not yet renamed, removed should the process be stopped by
// a signal: a fixed table, since the handler may not allocate.
constexpr int kMaxPending = 8;
char g_pending[kMaxPending][4096];
volatile sig_atomic_t g_pending_used[kMaxPending];

void remove_pending_and_stop(int signal_number) {
    for (int i = 0; i < kMaxPending; ++i)
        if (g_pending_used[i]) unlink(g_pending[i]);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

void detail::watch_signals() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    // Past a file-size limit a write fails with EFBIG instead of killing the host.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            std::signal(s, remove_pending_and_stop);
            if (g_signal_handler_hook) g_signal_handler_hook(s);
        }
    }
}

namespace {

void add_pending(const std::string& path) {
    if (path.size() >= sizeof g_pending[0]) return;
    for (int i = 0; i < kMaxPending; ++i)
        if (!g_pending_used[i]) {
            std::memcpy(g_pending[i], path.c_str(), path.size() + 1);
            g_pending_used[i] = 1;
            return;
        }
}

void drop_pending(const std::string& path) {
    for (int i = 0; i < kMaxPending; ++i)
        if (g_pending_used[i] && path == g_pending[i]) g_pending_used[i] = 0;
}

}  // namespace

std::string output_target_problem(const std::string& path) {
    if (path.empty()) return "an output file needs a name";
    const std::string target = follow_symlinks(path);
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // "is a folder" reads as "PATH is a folder".
        return path + " " + file_kind(st.st_mode);
    }
    const std::string folder = folder_of(target);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "folder " + folder + " does not exist";
    if (access(folder.c_str(), W_OK) != 0) return "folder " + folder + " is not writable";
    return {};
}

bool same_output_file(const std::string& a, const std::string& b) {
    const std::string ta = follow_symlinks(a), tb = follow_symlinks(b);
    struct stat sa, sb;
    if (stat(ta.c_str(), &sa) == 0 && stat(tb.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(fs::absolute(ta, ea), ea);
    const fs::path cb = fs::weakly_canonical(fs::absolute(tb, eb), eb);
    return !ea && !eb && ca == cb;
}

bool OutputFile::open(const std::string& path, std::string& error) {
    abandon();
    watch_signals();
    path_ = path;
    target_ = follow_symlinks(path);
    const fs::path target(target_);
    const std::string stem = folder_of(target_) + "/." + target.filename().string() + "." + std::to_string(getpid());
    for (int n = 0; n < 100 && fd_ < 0; ++n) {
        temporary_ = stem + "." + std::to_string(n) + ".part";
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error = "cannot write " + path + " (" + std::strerror(errno) + ")";
        temporary_.clear();
        return false;
    }
    add_pending(temporary_);
    // A file replaced keeps its permissions.
    if (struct stat existing {}; stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        fchmod(fd_, existing.st_mode & 07777);
    error_ = 0;
    buffer_.clear();
    buffer_.reserve(kBufferSize);
    return true;
}

bool OutputFile::flush() {
    if (error_) return false;
    size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed(errno);
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
    return true;
}

bool OutputFile::write_at(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0) return failed(EBADF);
    if (!flush()) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed(errno);
        done += static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = "cannot write " + path_ + " (it was never opened)";
        return false;
    }
    // On disk before the rename, so that a crash leaves the old file or the new one.
    if (flush() && fsync(fd_) != 0) failed(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) failed(errno);
    if (error_ == 0 && rename(temporary_.c_str(), target_.c_str()) != 0) failed(errno);
    if (error_ != 0) {
        error = "cannot write " + path_ + " (" + std::strerror(error_) + ")";
        unlink(temporary_.c_str());
    }
    drop_pending(temporary_);
    temporary_.clear();
    buffer_.clear();
    return error_ == 0;
}

void OutputFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        drop_pending(temporary_);
        temporary_.clear();
    }
    buffer_.clear();
}

std::string program_path() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string special_file_kind(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
    return file_kind(st.st_mode);
}

std::string make_scratch_folder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

bool Folder::open(const std::string& path, std::string& error) {
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open folder " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    path_ = path;
    handle_ = fd;
    return true;
}

void Folder::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

bool detail::plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string detail::write_temporary(intptr_t handle, const std::string& folder_path, const std::string& name,
                                    const std::vector<uint8_t>& bytes) {
    const int folder = static_cast<int>(handle);
    std::string temporary;
    int fd = -1;
    for (int n = 0; n < 100 && fd < 0; ++n) {
        temporary = "." + name + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".part";
        fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return {};
    add_pending(folder_path + "/" + temporary);
    size_t done = 0;
    int failure = 0;
    while (done < bytes.size() && failure == 0) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failure = n < 0 ? errno : EIO;
        else done += static_cast<size_t>(n);
    }
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        unlinkat(folder, temporary.c_str(), 0);
        drop_pending(folder_path + "/" + temporary);
        errno = failure;
        return {};
    }
    return temporary;
}

bool detail::place(intptr_t handle, const std::string&, const std::string& temporary, const std::string& name,
                   bool keep) {
    const int folder = static_cast<int>(handle);
    if (!keep) return renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
    if (renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without renameat2's flags: a hard link is made only where no entry is.
    if (linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) return false;
    unlinkat(folder, temporary.c_str(), 0);
    return true;
}

void detail::let_go(intptr_t folder, const std::string& folder_path, const std::string& temporary, bool remove) {
    if (remove) unlinkat(static_cast<int>(folder), temporary.c_str(), 0);
    drop_pending(folder_path + "/" + temporary);
}

void detail::settle(intptr_t folder) { fsync(static_cast<int>(folder)); }

bool random_bytes(void* out, size_t size, std::string& error) {
    auto* bytes = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(bytes + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("cannot read the system's random numbers (") + std::strerror(n < 0 ? errno : EIO) + ")";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace gh::base
