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

namespace {

// The length of the printable UTF-8 character at the start of `text`, or 0
// when it starts with anything else: a C0 or C1 control, DEL, a byte that
// begins no character, a sequence cut short, overlong or past U+10FFFF, a
// surrogate, or a character that moves or splits the line around it (the
// line and paragraph separators, the bidirectional controls).
size_t printable_length(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    size_t length;
    uint32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, c = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, c = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, c = lead & 0x07;
    else return 0;
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        c = c << 6 | (byte(i) & 0x3F);
    }
    constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    if (c <= 0x9F) return 0;  // C1
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
        return 0;
    return length;
}

// `text` escaped, cut at a whole character to at most `longest` bytes as shown.
std::string escaped(std::string_view text, size_t longest) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t used = printable_length(text.substr(at));
        std::string piece;
        if (used == 0) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(text[at]));
            piece = code;
            used = 1;
        } else {
            piece = text.substr(at, used);
        }
        if (out.size() + piece.size() > longest) break;
        out += piece;
        at += used;
    }
    if (at < text.size()) out += "...";
    return out;
}

}  // namespace

std::string excerpt(std::string_view text) { return escaped(text, 64); }

std::string printable(std::string_view text) { return escaped(text, SIZE_MAX); }

}  // namespace gh::pe
