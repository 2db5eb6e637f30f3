/* send_attachment.c: sends one message with an attachment through an SMTP server.
 *
 *   send_attachment [SERVER [PORT [TO [FILE]]]]
 *
 * Arguments left out come from the environment: ZEM_SMTP_SERVER (127.0.0.1), ZEM_SMTP_PORT
 * (25), ZEM_TO (<bob@example.org>) and ZEM_ATTACHMENT (required). With ZEM_SMTP_USER set it
 * logs in with the password in ZEM_SMTP_PASSWORD. Exits 0 when the server accepted the
 * message. */
#include <stdio.h>
#include <stdlib.h>

#include "zem.h"

static const char *Setting(int argc, char **argv, int index, const char *variable,
                           const char *fallback) {
    const char *value = index < argc ? argv[index] : getenv(variable);
    return value != NULL && value[0] != '\0' ? value : fallback;
}

int main(int argc, char **argv) {
    const char *server = Setting(argc, argv, 1, "ZEM_SMTP_SERVER", "127.0.0.1");
    int port = atoi(Setting(argc, argv, 2, "ZEM_SMTP_PORT", "25"));
    const char *to = Setting(argc, argv, 3, "ZEM_TO", "<bob@example.org>");
    const char *file = Setting(argc, argv, 4, "ZEM_ATTACHMENT", NULL);
    const char *user = getenv("ZEM_SMTP_USER");
    if (file == NULL) {
        fprintf(stderr, "usage: send_attachment [SERVER [PORT [TO [FILE]]]]\n");
        return 2;
    }

    if (zemAttach(1) != 1) return 1;
    zemIntegerParam(0, ZEM_PROFILE, 1); /* today's defaults: EHLO, UTF-8, no delays, ... */
    zemIntegerParam(0, ZEM_SMTP_PORT, port);
    if (user != NULL && user[0] != '\0') {
        const char *password = getenv("ZEM_SMTP_PASSWORD");
        zemStringParam(0, ZEM_USER_NAME, user);
        zemStringParam(0, ZEM_SMTP_PASSWORD, password != NULL ? password : "");
    }

    int32_t rc = zemSmtpConnect(0, server, "zem example <example@example.org>", NULL);
    if (rc == 0)
        rc = zemSendEmail(0, to, NULL, NULL, "A file for you",
                          "Hello,\r\nthe file is attached.\r\n", file);
    if (rc == 0 && zemStatistics(0, ZEM_STAT_RCPT_COUNT) == 0) rc = ZEM_SMTP_ERROR;
    if (rc < 0) {
        char text[512];
        zemErrorText(0, rc, text, (int32_t)sizeof text);
        fprintf(stderr, "send_attachment: error %d: %s\n", rc, text);
    } else {
        printf("sent %s to %s (%d bytes of attachment sent)\n", file, to,
               zemStatistics(0, ZEM_STAT_ATTACH_BYTES_SENT));
    }
    zemClose(0);
    zemRelease();
    return rc < 0;
}
