/* download.c: downloads every message from a POP3 server, the text into MAILDIR/N.eml and
 * the attachments into ATTACHDIR, and lists what was saved.
 *
 *   download [SERVER [PORT [USER [MAILDIR [ATTACHDIR]]]]]
 *
 * Arguments left out come from the environment: ZEM_POP3_SERVER (127.0.0.1), ZEM_POP3_PORT
 * (110), ZEM_POP3_USER, ZEM_MAIL_DIR (.), ZEM_ATTACH_DIR (.). The password is read from the
 * file named by ZEM_PASSWORD_FILE (first line), never from the command line. With
 * ZEM_DELETE=1 the downloaded messages are deleted. Exits 0 when every message was saved. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zem.h"

static const char *Setting(int argc, char **argv, int index, const char *variable,
                           const char *fallback) {
    const char *value = index < argc ? argv[index] : getenv(variable);
    return value != NULL && value[0] != '\0' ? value : fallback;
}

static int ReadPassword(char *password, size_t size) {
    const char *path = getenv("ZEM_PASSWORD_FILE");
    FILE *file = path != NULL ? fopen(path, "r") : NULL;
    if (file == NULL) return 0;
    int ok = fgets(password, (int)size, file) != NULL;
    fclose(file);
    password[strcspn(password, "\r\n")] = '\0';
    return ok;
}

static int32_t Report(int32_t rc) {
    char text[512];
    zemErrorText(0, rc, text, (int32_t)sizeof text);
    fprintf(stderr, "download: error %d: %s\n", rc, text);
    return rc;
}

int main(int argc, char **argv) {
    const char *server = Setting(argc, argv, 1, "ZEM_POP3_SERVER", "127.0.0.1");
    int port = atoi(Setting(argc, argv, 2, "ZEM_POP3_PORT", "110"));
    const char *user = Setting(argc, argv, 3, "ZEM_POP3_USER", NULL);
    const char *mailDir = Setting(argc, argv, 4, "ZEM_MAIL_DIR", ".");
    const char *attachDir = Setting(argc, argv, 5, "ZEM_ATTACH_DIR", ".");
    const char *remove = getenv("ZEM_DELETE");
    char password[128];
    if (user == NULL || !ReadPassword(password, sizeof password)) {
        fprintf(stderr, "usage: ZEM_PASSWORD_FILE=FILE download [SERVER [PORT [USER "
                        "[MAILDIR [ATTACHDIR]]]]]\n");
        return 2;
    }

    if (zemAttach(1) != 1) return 1;
    zemIntegerParam(0, ZEM_PROFILE, 1); /* today's defaults: UTF-8 names, no fixed pauses, ... */
    zemIntegerParam(0, ZEM_POP3_PORT, port);
    int32_t rc = zemPop3Connect(0, server, user, password);
    memset(password, 0, sizeof password);
    int32_t count = rc < 0 ? Report(rc) : zemGetEmailCount(0);
    if (count < 0 && rc == 0) rc = Report(count);
    for (int32_t n = 1; rc == 0 && n <= count; ++n) {
        char name[32], saved[1100] = "";
        snprintf(name, sizeof name, "%d.eml", n);
        rc = zemGetEmailFile(0, n, name, mailDir, attachDir);
        if (rc < 0) {
            Report(rc);
            break;
        }
        zemDebug(0, ZEM_DEBUG_SAVED_NAMES, saved, (int32_t)sizeof saved - 1);
        printf("message %d: %s/%s, %d attachment(s)%s%s\n", n, mailDir, name,
               zemStatistics(0, ZEM_STAT_ATTACHMENTS_SAVED), saved[0] ? ": " : "", saved);
        if (remove != NULL && strcmp(remove, "1") == 0 && (rc = zemDeleteEmail(0, n)) < 0)
            Report(rc);
    }
    if (rc == 0) printf("%d message(s) downloaded\n", count);
    zemClose(0);
    zemRelease();
    return rc < 0;
}
