/* Writes the fixtures made by GMime 3 into DIR:  gmime_fixtures DIR INPUTS */
#include <gmime/gmime.h>
#include <stdio.h>

/* Builds two messages in memory with GMime and writes them into the output directory: one with a
   PDF whose name has letters outside ASCII, one with an inline image nested in related,
   alternative and mixed parts. main stores both directories before the first helper runs, because
   Attachment and Write build their paths from them. NewMessage gives the fixed headers, Text and
   Attachment make the leaf parts, and Write saves a finished message and gives it up. */
static const char *out_dir;
static const char *in_dir;

static GMimeMessage *NewMessage(const char *subject) {
    GMimeMessage *message = g_mime_message_new(TRUE);
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM, "Alice", "alice@example.org");
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, "Bob", "bob@example.org");
    g_mime_message_set_subject(message, subject, "utf-8");
    /* Date and Message-ID are constants, so these headers come out the same on a rerun. */
    g_mime_object_set_header(GMIME_OBJECT(message), "Date", "Fri, 18 Dec 2026 10:00:00 +0000", NULL);
    g_mime_message_set_message_id(message, "gmime-fixture@example.org");
    return message;
}

static GMimeObject *Text(const char *subtype, const char *text) {
    GMimeTextPart *part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_text(part, text);
    return GMIME_OBJECT(part);
}

static GMimeObject *Attachment(const char *type, const char *subtype, const char *file,
                               const char *name, gboolean inlined) {
    char *path = g_build_filename(in_dir, file, NULL);
    GMimeStream *stream = g_mime_stream_file_open(path, "rb", NULL);
    /* DEFAULT marks the file's bytes as not encoded; the part's own base64 setting below applies
       when the message is written. */
    GMimeDataWrapper *content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    GMimePart *part = g_mime_part_new_with_type(type, subtype);
    g_mime_part_set_content(part, content);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    g_mime_part_set_filename(part, name);
    if (inlined) {
        g_mime_object_set_disposition(GMIME_OBJECT(part), "inline");
        /* The id must equal the one after cid: in main's HTML, or the page does not find its
           image. */
        g_mime_part_set_content_id(part, "logo@example.org");
    }
    /* The part and the wrapper hold their own references, so the local ones can go. */
    g_object_unref(content);
    g_object_unref(stream);
    g_free(path);
    return GMIME_OBJECT(part);
}

/* Drops the caller's reference to the message as well, so main starts a new one after the call. */
static void Write(GMimeMessage *message, const char *name) {
    char *path = g_build_filename(out_dir, name, NULL);
    GMimeStream *stream = g_mime_stream_file_open(path, "wb", NULL);
    g_mime_object_write_to_stream(GMIME_OBJECT(message), NULL, stream);
    g_mime_stream_flush(stream);
    g_object_unref(stream);
    g_object_unref(message);
    g_free(path);
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    out_dir = argv[1];
    in_dir = argv[2];
    g_mime_init();

    GMimeMessage *message = NewMessage("Latin-1 name from GMime");
    GMimeMultipart *mixed = g_mime_multipart_new_with_subtype("mixed");
    g_mime_multipart_add(mixed, Text("plain", "The text of the message.\n"));
    g_mime_multipart_add(mixed, Attachment("application", "pdf", "report.pdf", "Résumé März.pdf", FALSE));
    g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
    Write(message, "gmime_latin1_name.eml");

    message = NewMessage("HTML with an inline image from GMime");
    mixed = g_mime_multipart_new_with_subtype("mixed");
    GMimeMultipart *alternative = g_mime_multipart_new_with_subtype("alternative");
    GMimeMultipart *related = g_mime_multipart_new_with_subtype("related");
    /* Alternatives stand from plainest to richest, so the HTML with its image comes last. */
    g_mime_multipart_add(alternative, Text("plain", "The plain text.\n"));
    g_mime_multipart_add(related, Text("html", "<p>The HTML <img src=\"cid:logo@example.org\"></p>\n"));
    g_mime_multipart_add(related, Attachment("image", "png", "logo.png", "logo.png", TRUE));
    g_mime_multipart_add(alternative, GMIME_OBJECT(related));
    g_mime_multipart_add(mixed, GMIME_OBJECT(alternative));
    g_mime_multipart_add(mixed, Attachment("application", "pdf", "report.pdf", "report.pdf", FALSE));
    g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
    Write(message, "gmime_related_alternative_mixed.eml");

    g_mime_shutdown();
    return 0;
}
