// File helpers of the `zem` tool: reading whole files, the checks made before a server is
// contacted, and writes that never leave a half-written file under its final name.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

bool WriteFileAtomically(const std::string &path, const std::string &bytes) {
    std::string temporary = path + ".part";
    FILE *f = fopen(temporary.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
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
