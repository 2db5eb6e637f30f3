/* utilities.c: the codec and text exports of zem, which need no server and no zemAttach. */
#include <stdio.h>
#include <string.h>

#include "zem.h"

/* Only the base64 round trip decides the exit status; the results of the later calls are just
   printed. */
int main(void) {
    const char *text = "Hello from zem: caf\xe9 = coffee";
    char encoded[256], decoded[256], quoted[256], line[128];

    /* The 29 bytes make ten groups, the last padded with one '=', so n is 40 characters plus CR
       LF, 42. */
    int32_t n = zemEncodeBuffer(text, encoded, (int32_t)strlen(text));
    /* The encoder adds no NUL, so the precision bounds the print, and the line's own CR LF ends
       it. */
    printf("base64 (%d characters): %.*s", n, n, encoded);
    int32_t m = zemDecodeBuffer(encoded, decoded, n);
    printf("decoded back (%d bytes): %.*s\n", m, m, decoded);
    if (m != (int32_t)strlen(text) || memcmp(decoded, text, (size_t)m) != 0) return 1;

    n = zemQuoteBuffer(text, quoted, (int32_t)sizeof quoted);
    printf("quoted-printable (%d characters): %s\n", n, quoted);

    /* The second entry has a space inside the brackets, the third has no brackets. */
    const char *addresses[] = {"Ann <ann@example.org>", "<bad address@example.org>",
                               "bob@example.org"};
    for (size_t i = 0; i < sizeof addresses / sizeof addresses[0]; ++i)
        printf("zemVerifyFormat(\"%s\") = %d\n", addresses[i], zemVerifyFormat(addresses[i]));

    const char *reply = "250-mail.example.org\r\n250-AUTH CRAM-MD5 LOGIN\r\n250 OK\r\n";
    /* The lower-case needle matches "AUTH" because the search ignores case. */
    n = zemExtractText(reply, "auth", line, (int32_t)sizeof line);
    printf("zemExtractText(reply, \"auth\") = %d: %s", n, line);
    n = zemExtractLine(reply, 3, line, (int32_t)sizeof line);
    printf("zemExtractLine(reply, 3) = %d: %s", n, line);
    return 0;
}
