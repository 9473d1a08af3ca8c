// The Windows side of files.h: files through CreateFileW, ReadFile,
// WriteFile, FlushFileBuffers and MoveFileExW; checks through the file's
// own handle; random bytes from BCryptGenRandom. Paths are UTF-8 inside the
// program and UTF-16 at the system, so drive letters, backslashes, UNC paths
// and names beyond ASCII all work. Failures are told with the same words as
// on POSIX, through the C library's text for the nearest errno.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/base/files.h"
#include "host/base/files_system.h"
#include "host/base/text.h"

namespace gh::base {

using namespace detail;

namespace {

namespace fs = std::filesystem;

// Both calls take the length, not a terminator, so the result holds just the text: six UTF-8 bytes
// of "é.txt" become five UTF-16 units. The first call only measures. Empty text returns early
// because the system refuses a length of zero, and a failed conversion gives an empty string.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The way back from wide(), measured and then filled in the same manner; `size` counts UTF-16
// units without a terminator.
std::string narrow(const wchar_t* text, size_t size) {
    if (size == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

// The errno whose text says best what the system's error code says.
int errno_of(DWORD code) {
    // The result is never 0, since every code not listed becomes EIO. write_all and
    // write_temporary depend on that, as 0 means "no failure" to their callers.
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:     return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:    return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:   return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_DIRECTORY:        return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:      return ENOMEM;
        default:                     return EIO;
    }
}

int last_errno() { return errno_of(GetLastError()); }

// What an open handle is when it is not a file on a disk.
const char* handle_kind(HANDLE h) {
    // A folder's handle counts as FILE_TYPE_DISK too, so null does not yet mean a regular file;
    // callers that care test the directory attribute or is_folder themselves.
    switch (GetFileType(h)) {
        case FILE_TYPE_DISK: return nullptr;
        case FILE_TYPE_CHAR: return "is a character device, not a regular file";
        case FILE_TYPE_PIPE: return "is a FIFO, not a regular file";
        default:             return "is not a regular file";
    }
}

// Opens `path` for its attributes only, following links; INVALID_HANDLE_VALUE when it cannot.
HANDLE open_for_attributes(const std::string& path) {
    return CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Call it straight after the system call that failed, before another one replaces the last error.
// It returns false so that a caller can report and fail in one statement.
bool fail_last(const std::string& path, const char* what, std::string& error) {
    error = path + ": " + what + " (" + std::strerror(last_errno()) + ")";
    return false;
}

// Temporary files not yet renamed, removed should the process be stopped: a
// fixed table of UTF-16 names, since the handler may not allocate.
constexpr int kMaxPending = 8;
// Each slot holds 520 units including the terminator, so the longest name kept is 519.
wchar_t g_pending[kMaxPending][MAX_PATH * 2];
volatile sig_atomic_t g_pending_used[kMaxPending];

void remove_pending_and_stop(int signal_number) {
    for (int i = 0; i < kMaxPending; ++i)
        if (g_pending_used[i]) DeleteFileW(g_pending[i]);
    // The default action is put back first, so that raising the same signal ends the process as
    // that signal would, rather than coming back here.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void detail::watch_signals() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    for (int s : {SIGINT, SIGTERM, SIGBREAK}) {
        // signal() tells the previous handler only by replacing it, so ours goes in first and is
        // taken out again if the program had one. SIG_IGN counts as the program's own choice, so
        // an ignored signal stays ignored.
        const auto old = std::signal(s, remove_pending_and_stop);
        if (old != SIG_DFL && old != SIG_ERR) std::signal(s, old);  // the program's own handler stays
        else if (g_signal_handler_hook) g_signal_handler_hook(s);
    }
}

namespace {

void add_pending(const std::string& path) {
    const std::wstring name = wide(path);
    // A name that does not fit with its terminator is left out rather than cut, since a shortened
    // name could be that of another file. With all slots taken the name is not recorded either.
    if (name.size() >= std::size(g_pending[0])) return;
    for (int i = 0; i < kMaxPending; ++i)
        if (!g_pending_used[i]) {
            std::memcpy(g_pending[i], name.c_str(), (name.size() + 1) * sizeof(wchar_t));
            // Raised after the copy, because the handler deletes whatever name a flagged slot
            // holds.
            g_pending_used[i] = 1;
            return;
        }
}

// The match is exact, so the path must be spelled as it was for add_pending. A path that was never
// recorded changes nothing.
void drop_pending(const std::string& path) {
    const std::wstring name = wide(path);
    for (int i = 0; i < kMaxPending; ++i)
        if (g_pending_used[i] && name == g_pending[i]) g_pending_used[i] = 0;
}

HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Writes all of `size` bytes; false with the errno set in `failure`.
bool write_all(HANDLE h, const uint8_t* data, size_t size, int& failure) {
    while (size > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count. A plain cast would turn 4 GiB into 0, so larger data
        // goes in steps of 1 GiB: 2.5 GiB takes at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        // A call that succeeds but writes nothing counts as a failure, or the loop would never
        // end.
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) {
            failure = last_errno();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

bool read_input_file(const std::string& path, uint64_t max_bytes, const char* kind, std::vector<uint8_t>& bytes,
                     std::string& error) {
    bytes.clear();
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened as well, so that it can be told as a
    // folder below instead of as a denied access. Every check then asks this handle, not the path,
    // and so concerns the very file that is read.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail_last(path, "cannot open", error);
    bool ok = true;
    BY_HANDLE_FILE_INFORMATION info{};
    if (const char* other = handle_kind(h)) {
        error = path + ": " + other;
        ok = false;
    } else if (!GetFileInformationByHandle(h, &info)) {
        ok = fail_last(path, "cannot read", error);
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = path + ": is a folder";
        ok = false;
    }
    // The size comes in two halves: high 1 and low 5 make 4294967301. After a failed check `info`
    // may still be all zeros, which does no harm as `ok` is already false.
    const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // Tested before the resize, so that an oversized file costs no memory.
    if (ok && size > max_bytes) {
        error = path + ": is " + std::to_string(size) + " bytes; " + kind + " may be at most " + size_text(max_bytes);
        ok = false;
    }
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        size_t got = 0;
        while (got < bytes.size()) {
            DWORD n = 0;
            if (!ReadFile(h, bytes.data() + got, static_cast<DWORD>(std::min<size_t>(bytes.size() - got, 1u << 30)), &n,
                          nullptr)) {
                ok = fail_last(path, "cannot read", error);
                break;
            }
            if (n == 0) break;
            got += n;
        }
        // ReadFile giving 0 bytes is the end of the file, perhaps sooner than its size said; the
        // unread tail of zeros is cut off here.
        bytes.resize(got);
        uint8_t more;
        DWORD n = 0;
        // One byte beyond the expected size shows that the file has grown since it was measured,
        // so what was read may be only a part of it.
        if (ok && ReadFile(h, &more, 1, &n, nullptr) && n > 0) {
            error = path + ": changed while it was read";
            ok = false;
        }
    }
    CloseHandle(h);
    if (!ok) bytes.clear();
    return ok;
}

std::string output_target_problem(const std::string& path) {
    if (path.empty()) return "an output file needs a name";
    // Folders are asked about first, because special_file_kind gives an empty answer for them. A
    // target that does not exist yet passes both tests; only its folder must be there.
    if (is_folder(path)) return path + " is a folder";
    if (const std::string kind = special_file_kind(path); !kind.empty()) return path + " " + kind;
    const std::string folder = folder_of(path);
    if (!is_folder(folder)) return "folder " + folder + " does not exist";
    return {};
}

bool same_output_file(const std::string& a, const std::string& b) {
    const HANDLE ha = open_for_attributes(a), hb = open_for_attributes(b);
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    // Volume serial number and file index together identify a file, so two spellings or a link to
    // the same file compare equal. Both handles are open while the two are read, so neither index
    // can pass to another file in between.
    const bool both = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE && GetFileInformationByHandle(ha, &ia) &&
                      GetFileInformationByHandle(hb, &ib);
    if (ha != INVALID_HANDLE_VALUE) CloseHandle(ha);
    if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
    if (both)
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    // Reached when either file cannot be opened, usually because it does not exist yet. Only the
    // names are left to compare, with A-Z folded: "Out.png" and "out.png" are one file.
    return lower(absolute_path(a)) == lower(absolute_path(b));
}

bool OutputFile::open(const std::string& path, std::string& error) {
    // An object opened again first drops its unfinished file, so one OutputFile has at most one
    // temporary.
    abandon();
    watch_signals();
    path_ = path;
    target_ = path;
    // The temporary lies in the target's own folder, so that the final move is a rename within it.
    // For "a.png" in process 412 the first try is ".a.png.412.0.part".
    const std::string stem =
        join_path(folder_of(target_), "." + file_name(target_) + "." + std::to_string(GetCurrentProcessId()));
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD code = 0;
    for (int n = 0; n < 100 && h == INVALID_HANDLE_VALUE; ++n) {
        temporary_ = stem + "." + std::to_string(n) + ".part";
        // CREATE_NEW fails on an existing name, so a leftover or another writer's file is never
        // overwritten; the next number is tried instead. Any other error would recur with each
        // number and ends the loop.
        h = CreateFileW(wide(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        code = GetLastError();
        if (h == INVALID_HANDLE_VALUE && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot write " + path + " (" + std::strerror(errno_of(code)) + ")";
        temporary_.clear();
        return false;
    }
    // Windows handles have only 32 significant bits, so an int holds one, and as_handle widens it
    // again with its sign. A negative fd_ means that no file is open.
    fd_ = static_cast<int>(reinterpret_cast<intptr_t>(h));
    add_pending(temporary_);
    error_ = 0;
    buffer_.clear();
    buffer_.reserve(kBufferSize);
    return true;
}

bool OutputFile::flush() {
    // Once a write has failed, nothing more is written, and commit will not rename the file.
    if (error_) return false;
    int failure = 0;
    if (!write_all(as_handle(fd_), buffer_.data(), buffer_.size(), failure)) return failed(failure);
    buffer_.clear();
    return true;
}

bool OutputFile::write_at(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0) return failed(EBADF);
    // Buffered bytes belong at the current position, so they go out before the pointer moves. With
    // 100 bytes written and 4 replaced at offset 8, the next flush goes on at 100.
    if (!flush()) return false;
    const HANDLE h = as_handle(fd_);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    int failure = 0;
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return failed(last_errno());
    const bool ok = write_all(h, static_cast<const uint8_t*>(data), size, failure);
    // Later writes append, as after POSIX's pwrite.
    at.QuadPart = 0;
    // The pointer goes back even after a failed write, but then the write's error is the one
    // reported, not this one.
    if (!SetFilePointerEx(h, at, nullptr, FILE_END) && ok) return failed(last_errno());
    return ok || failed(failure);
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = "cannot write " + path_ + " (it was never opened)";
        return false;
    }
    const HANDLE h = as_handle(fd_);
    // On disk before the rename, so that a crash leaves the old file or the new one.
    if (flush() && !FlushFileBuffers(h)) failed(last_errno());
    // Cleared whatever CloseHandle answers, so that abandon does not close the handle a second
    // time. The file was opened without sharing, so it must be closed before MoveFileExW can
    // rename it.
    fd_ = -1;
    if (!CloseHandle(h)) failed(last_errno());
    if (error_ == 0 && !MoveFileExW(wide(temporary_).c_str(), wide(target_).c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        failed(last_errno());
    if (error_ != 0) {
        error = "cannot write " + path_ + " (" + std::strerror(error_) + ")";
        DeleteFileW(wide(temporary_).c_str());
    }
    // Done on success and failure alike: by now the temporary has either become the target or had
    // its deletion requested. With temporary_ empty, a later abandon leaves the target alone.
    drop_pending(temporary_);
    temporary_.clear();
    buffer_.clear();
    return error_ == 0;
}

void OutputFile::abandon() {
    // Closed before the deletion, which the system refuses while this unshared handle is open.
    // After a commit or an earlier abandon both conditions are false, so calling again does
    // nothing.
    if (fd_ >= 0) CloseHandle(as_handle(fd_));
    fd_ = -1;
    if (!temporary_.empty()) {
        DeleteFileW(wide(temporary_).c_str());
        drop_pending(temporary_);
        temporary_.clear();
    }
    buffer_.clear();
}

std::string program_path() {
    std::wstring name(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A path that does not fit is cut and the buffer's size returned, so n equal to name.size()
    // means an incomplete path and gives an empty string, as a failure does.
    return n == 0 || n >= name.size() ? std::string() : narrow(name.data(), n);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    // argv comes in the process's ANSI code page, which may lack characters of a file name, so the
    // UTF-16 command line is split anew. If that gives another number of arguments than argc, argv
    // is used as it stands.
    wchar_t** given = CommandLineToArgvW(GetCommandLineW(), &count);
    if (given == nullptr || count != argc) {
        if (given) LocalFree(given);
        return {argv, argv + argc};
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(given[i], wcslen(given[i])));
    LocalFree(given);
    return arguments;
}

std::string special_file_kind(const std::string& path) {
    const HANDLE h = open_for_attributes(path);
    // A path that cannot be opened gives the same empty answer as a regular file or a folder, so
    // empty does not prove that the file exists.
    if (h == INVALID_HANDLE_VALUE) return {};
    const char* kind = handle_kind(h);
    CloseHandle(h);
    return kind ? kind : "";
}

std::string make_scratch_folder(const std::string& prefix) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // When the buffer is too small, GetTempPathW returns the size it needs and no usable path,
    // hence the upper bound.
    if (n == 0 || n > MAX_PATH) return {};
    const std::string base = narrow(temp, n);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t r[6];
        std::string unused;
        if (!random_bytes(r, sizeof r, unused)) return {};
        std::string name = prefix + "-";
        // Each byte gives two digits, high half first: 0x3f adds "3f", and six bytes make twelve
        // digits.
        for (uint8_t b : r) name += "0123456789abcdef"[b >> 4], name += "0123456789abcdef"[b & 15];
        const std::string folder = join_path(base, name);
        // CreateDirectoryW fails on an existing entry, so the folder returned is always one made
        // here. Only a taken name is worth new random digits; other errors end the search.
        if (CreateDirectoryW(wide(folder).c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

// The folder is held open without FILE_SHARE_DELETE, so that it can be
// neither renamed nor removed while it is open: its path names it throughout.
bool Folder::open(const std::string& path, std::string& error) {
    close();
    const HANDLE h = CreateFileW(wide(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    // FILE_LIST_DIRECTORY is the same access bit as reading a file's data, so a plain file opens
    // here too and has to be turned away by its attributes.
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(h);
        error = "cannot open folder " + path + " (" + std::strerror(ENOTDIR) + ")";
        return false;
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open folder " + path + " (" + std::strerror(last_errno()) + ")";
        return false;
    }
    path_ = path;
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

void Folder::close() {
    if (handle_ >= 0) CloseHandle(as_handle(handle_));
    handle_ = -1;
}

// Windows keeps the names of its devices (CON, NUL, COM1 and the rest, with
// any extension).
bool detail::plain_name(const std::string& name) {
    // The length 10 is needed to include the final NUL, where the literal would otherwise end. The
    // colon rules out drive letters as well as named streams such as "a.txt:b".
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\:*?\"<>|\0", 10)) != std::string::npos)
        return false;
    // Cut at the first dot, since an extension does not free a device name: "NUL.tar.gz" gives
    // "nul" and is refused.
    const std::string stem = lower(name.substr(0, name.find('.')));
    static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* d : kDevices)
        if (stem == d) return false;
    // Exactly four characters: "com1" and "LPT9.txt" are refused, "com10" and "comb" are not.
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9')
        return false;
    return true;
}

std::string detail::write_temporary(intptr_t, const std::string& folder_path, const std::string& name,
                                    const std::vector<uint8_t>& bytes) {
    std::string temporary;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int n = 0; n < 100 && h == INVALID_HANDLE_VALUE; ++n) {
        // Only this name is returned, without the folder; place and let_go join it to the folder's
        // path again. The pending table holds the full path.
        temporary = "." + name + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(n) + ".part";
        h = CreateFileW(wide(join_path(folder_path, temporary)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        errno = last_errno();
        return {};
    }
    const std::string full = join_path(folder_path, temporary);
    add_pending(full);
    int failure = 0;
    // The result shows in `failure`, which stays 0 on success. Empty `bytes` write nothing and
    // leave an empty file.
    write_all(h, bytes.data(), bytes.size(), failure);
    if (failure == 0 && !FlushFileBuffers(h)) failure = last_errno();
    if (!CloseHandle(h) && failure == 0) failure = last_errno();
    if (failure != 0) {
        DeleteFileW(wide(full).c_str());
        drop_pending(full);
        // Set last, after the clean-up calls, so that the caller sees the error of the write,
        // flush or close that failed first.
        errno = failure;
        return {};
    }
    return temporary;
}

bool detail::place(intptr_t, const std::string& folder_path, const std::string& temporary, const std::string& name,
                   bool keep) {
    // Without MOVEFILE_REPLACE_EXISTING the system itself refuses a taken name, which becomes
    // EEXIST. No separate look beforehand is needed, so no other program can take the name in
    // between.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (keep ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (MoveFileExW(wide(join_path(folder_path, temporary)).c_str(), wide(join_path(folder_path, name)).c_str(), flags))
        return true;
    errno = last_errno();
    return false;
}

void detail::let_go(intptr_t, const std::string& folder_path, const std::string& temporary, bool remove) {
    if (remove) DeleteFileW(wide(join_path(folder_path, temporary)).c_str());
    // The path is joined just as in write_temporary, since drop_pending finds only the identical
    // text. After a successful place the name is merely forgotten.
    drop_pending(join_path(folder_path, temporary));
}

// A renamed entry is on disk with MOVEFILE_WRITE_THROUGH.
void detail::settle(intptr_t) {}

bool random_bytes(void* out, size_t size, std::string& error) {
    // A null algorithm handle is valid only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG. The
    // function returns a status, 0 for success, and does not set the last error, so the message
    // carries no errno text.
    if (BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        error = "cannot read the system's random numbers (BCryptGenRandom failed)";
        return false;
    }
    return true;
}

}  // namespace gh::base
