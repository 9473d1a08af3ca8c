// 64-bit file sizes in this 32-bit program, so that a file of 2 GiB or more
// is measured and refused rather than failing to stat.
#define _FILE_OFFSET_BITS 64

#include "host/pe/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gh::pe {

const char* file_kind(unsigned mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

namespace {

std::string size_text(uint64_t bytes) {
    constexpr uint64_t kMiB = 1u << 20;
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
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

std::string excerpt(std::string_view text) {
    constexpr size_t kLongest = 64;  // bytes shown, each escape counted as shown
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        size_t used = 1;
        std::string piece(1, text[at]);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            piece = escaped;
        } else if (byte >= 0x80) {
            // Whole UTF-8 characters only: a lead byte with its continuation bytes.
            while (at + used < text.size() && (static_cast<unsigned char>(text[at + used]) & 0xC0) == 0x80) ++used;
            piece = text.substr(at, used);
        }
        if (out.size() + piece.size() > kLongest) break;
        out += piece;
        at += used;
    }
    if (at < text.size()) out += "...";
    return out;
}

}  // namespace gh::pe
