// File helpers of the `zem` tool: reading whole files, the checks made before a server is
// contacted, and writes that never leave a half-written file under its final name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.h"

namespace zemcli {

bool ReadFile(const std::string &path, std::string &out) {
    FILE *f = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (!f) return false;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) out.append(block, n);
    bool ok = !ferror(f);
    if (f != stdin) fclose(f);
    return ok;
}

bool CheckInputFile(const std::string &path, const char *what, int &status) {
    struct stat st {};
    const char *problem = nullptr;
    if (stat(path.c_str(), &st) != 0) {
        problem = strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        problem = "is a directory";
    } else if (!S_ISREG(st.st_mode)) {
        problem = "is not a regular file";
    } else if (access(path.c_str(), R_OK) != 0) {
        problem = strerror(errno);
    }
    if (!problem) return true;
    fprintf(stderr, "zem: %s %s: %s\n", what, path.c_str(), problem);
    status = kExitNoInput;
    return false;
}

bool CheckOutputDir(const std::string &path, const char *what, int &status) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "zem: %s %s: %s\n", what, path.c_str(), strerror(errno));
        status = kExitCantCreate;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        fprintf(stderr, "zem: %s %s: not a directory\n", what, path.c_str());
        status = kExitCantCreate;
        return false;
    }
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        fprintf(stderr, "zem: %s %s: cannot write into it: %s\n", what, path.c_str(), strerror(errno));
        status = kExitCantCreate;
        return false;
    }
    return true;
}

int CreateExclusive(const std::string &path) {
    // Never an existing file, never through a symbolic link, never blocked by a FIFO.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
}

bool WriteFileAtomically(const std::string &path, const std::string &bytes) {
    std::string pattern = path + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    // mkstemp creates its file exclusively, mode 0600.
    int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.data(), path.c_str()) == 0;
    if (!ok) unlink(temporary.data());
    return ok;
}

std::string NumberedName(const std::string &name, int number) {
    if (number <= 1) return name;
    // The extension is what follows the last '.' that does not begin the name.
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    std::string stem = name.substr(0, dot), extension = name.substr(dot);
    std::string mark = " (" + std::to_string(number) + ")";
    size_t room = kMaxNameBytes > mark.size() + extension.size() ? kMaxNameBytes - mark.size() - extension.size() : 0;
    if (stem.size() > room) {
        stem.resize(room);
        // Cut at a character boundary: drop a UTF-8 sequence the cut left incomplete.
        size_t start = stem.size();
        while (start > 0 && (static_cast<unsigned char>(stem[start - 1]) & 0xc0) == 0x80) --start;
        if (start > 0 && static_cast<unsigned char>(stem[start - 1]) >= 0xc0) stem.resize(start - 1);
    }
    return stem + mark + extension;
}

namespace {

// A bidirectional control character (U+202A-U+202E, U+2066-U+2069) in UTF-8 at `at`: it
// can make a name show as another one ("gpj.exe" read as "exe.jpg").
bool IsBidiControl(const std::string &s, size_t at) {
    if (at + 3 > s.size() || static_cast<unsigned char>(s[at]) != 0xe2) return false;
    unsigned char second = static_cast<unsigned char>(s[at + 1]), third = static_cast<unsigned char>(s[at + 2]);
    return (second == 0x80 && third >= 0xaa && third <= 0xae) || (second == 0x81 && third >= 0xa6 && third <= 0xa9);
}

}  // namespace

std::string SafeFileName(const std::string &name) {
    std::string safe;
    for (size_t at = 0; at < name.size(); ++at) {
        if (IsBidiControl(name, at)) {
            at += 2;
            continue;
        }
        safe += name[at];
    }
    // Hidden by a first '.', taken for an option by a first '-'.
    if (safe.empty() || safe[0] == '.' || safe[0] == '-') safe = "_" + (safe.empty() ? "" : safe.substr(1));
    return safe;
}

namespace {

// Renames `from` to `to` unless `to` exists (as anything, a dangling symbolic link
// included): 0, or -1 with errno (EEXIST when it exists).
int RenameWithoutReplacing(const std::string &from, const std::string &to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without RENAME_NOREPLACE: a hard link is made only where no name is.
    if (link(from.c_str(), to.c_str()) != 0) return -1;
    unlink(from.c_str());
    return 0;
}

}  // namespace

bool MoveWithoutReplacing(const std::string &from, const std::string &dir, const std::string &name,
                          std::string &used) {
    for (int number = 1; number <= kMaxNumberedCopies; ++number) {
        used = NumberedName(name, number);
        if (RenameWithoutReplacing(from, dir + "/" + used) == 0) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

void RemovePath(const std::string &path) {
    if (unlink(path.c_str()) == 0 || errno != EISDIR) return;
    // A directory of partial attachments: the library may add one more file while the
    // first pass runs, so the files are removed until the directory goes.
    for (int pass = 0; pass < 2 && rmdir(path.c_str()) != 0; ++pass) {
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) unlink((path + "/" + e->d_name).c_str());
            closedir(d);
        }
    }
}

void Wipe(std::string &secret) {
    volatile char *p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace zemcli
