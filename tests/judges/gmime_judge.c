/* Judges a message as GMime 3 reads it and prints what a mail reader sees, in the form of
 * "mail_judge.py view" (tree, subject, inline texts, attachments with names and bytes in
 * hex, the mailboxes of From, To, CC and Reply-To), plus "defect TEXT" for every warning of
 * GMime's parser.
 *
 *     gmime_judge MESSAGE
 */
#include <gmime/gmime.h>
#include <stdio.h>
#include <string.h>

/* Parses one message file with GMime and prints one line per finding, so its reading can be
   compared with another judge's. main builds the message first, and parser warnings raised
   meanwhile reach OnWarning and come out as defect lines ahead of the tree line. Two separate
   walks over the same MIME structure follow: PrintTree writes the nested types on one line, and
   PrintLeaves hands each non-multipart object to PrintLeaf, which decides between text and
   attachment. Message content, names and subjects are printed as two hex digits per byte, so
   spaces or line breaks inside them cannot split a field or a line. */
static void PrintHex(const unsigned char *bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) printf("%02x", bytes[i]);
}

/* A NULL text counts as length 0 and prints nothing, so callers can pass an absent subject without
   a check of their own. */
static void PrintHexText(const char *text) {
    PrintHex((const unsigned char *)text, text ? strlen(text) : 0);
}

static void OnWarning(gint64 offset, GMimeParserWarning warning, const gchar *item,
                      gpointer unused) {
    (void)unused;
    /* A NULL item is replaced by an empty string, since %s must not be given a null pointer. */
    printf("defect gmime-warning-%d at %lld %s\n", (int)warning, (long long)offset,
           item ? item : "");
}

/* The returned string is newly allocated and belongs to the caller, which releases it with g_free. */
static char *ContentTypeOf(GMimeObject *object) {
    GMimeContentType *type = g_mime_object_get_content_type(object);
    return g_mime_content_type_get_mime_type(type);
}

/* Recurses depth first through multiparts only, giving for example
   multipart/mixed[text/plain,image/png]. A forwarded message is not a multipart, so it shows as
   its bare type and its inner structure stays out of the tree. */
static void PrintTree(GMimeObject *object) {
    char *type = ContentTypeOf(object);
    printf("%s", type);
    g_free(type);
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        int count = g_mime_multipart_get_count(multipart);
        printf("[");
        for (int i = 0; i < count; ++i) {
            if (i > 0) printf(",");
            PrintTree(g_mime_multipart_get_part(multipart, i));
        }
        printf("]");
    }
}

/* The decoded bytes of a leaf part's content. */
static GByteArray *DecodedBytes(GMimePart *part) {
    GByteArray *bytes = g_byte_array_new();
    GMimeStream *stream = g_mime_stream_mem_new_with_byte_array(bytes);
    /* The array has to outlive the stream: the stream is released below while the bytes are still
       returned, and the caller frees them. */
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    /* Writing through the data wrapper undoes the transfer encoding, such as base64. A part
       without content yields an empty array, not NULL. */
    if (content != NULL) g_mime_data_wrapper_write_to_stream(content, stream);
    g_object_unref(stream);
    return bytes;
}

/* Line ends as LF and the empty lines at the end left out, as the Python judge does. */
static void PrintText(const char *text) {
    GString *normal = g_string_new(NULL);
    for (const char *at = text; *at; ++at) {
        /* Only a CR directly before an LF is dropped; a lone CR is kept. Reading at[1] stays
           within the string, as it is at worst the terminating NUL. */
        if (at[0] == '\r' && at[1] == '\n') continue;
        g_string_append_c(normal, *at);
    }
    while (normal->len > 0 && normal->str[normal->len - 1] == '\n') g_string_truncate(normal, normal->len - 1);
    /* For example, "a\r\nb\r\n\r\n" has become "a\nb" here and prints as 610a62: the LF that ends
       the last text line goes too. */
    PrintHex((const unsigned char *)normal->str, normal->len);
    g_string_free(normal, TRUE);
}

static void PrintForwarded(GMimeObject *object, char *type) {
    GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    /* The name is the first one found of: the disposition's filename, the content type's name, the
       inner subject with .eml added, and forwarded.eml. Only the last two are allocated, so
       fallback alone is freed at the end, while type stays the caller's. */
    const char *name = g_mime_object_get_content_disposition_parameter(object, "filename");
    if (name == NULL) name = g_mime_object_get_content_type_parameter(object, "name");
    char *fallback = NULL;
    if (name == NULL) {
        const char *subject = inner ? g_mime_message_get_subject(inner) : NULL;
        fallback = subject && *subject ? g_strconcat(subject, ".eml", NULL) : g_strdup("forwarded.eml");
        name = fallback;
    }
    printf("attachment %s ", type);
    PrintHexText(name);
    printf(" ");
    if (inner != NULL) {
        GByteArray *bytes = g_byte_array_new();
        GMimeStream *stream = g_mime_stream_mem_new_with_byte_array(bytes);
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), NULL, stream);
        g_object_unref(stream);
        /* Line ends as LF, as the Python judge prints a forwarded message. */
        guint kept = 0;
        /* Compacts the array in place. This works because kept never passes i, so no unread byte
           is overwritten: the four bytes a, CR, LF, b become a, LF, b with kept at 3. */
        for (guint i = 0; i < bytes->len; ++i) {
            if (bytes->data[i] == '\r' && i + 1 < bytes->len && bytes->data[i + 1] == '\n') continue;
            bytes->data[kept++] = bytes->data[i];
        }
        /* Prints up to kept, not bytes->len, because stale bytes remain behind the compacted ones. */
        PrintHex(bytes->data, kept);
        g_byte_array_free(bytes, TRUE);
    }
    printf("\n");
    g_free(fallback);
}

static void PrintLeaf(GMimeObject *object) {
    char *type = ContentTypeOf(object);
    /* Forwarded messages are handled before the GMIME_IS_PART test, which they do not pass, as
       GMime derives them from GMimeObject directly; after it they would print nothing. */
    if (GMIME_IS_MESSAGE_PART(object)) {
        PrintForwarded(object, type);
        g_free(type);
        return;
    }
    if (!GMIME_IS_PART(object)) {
        g_free(type);
        return;
    }
    GMimePart *part = GMIME_PART(object);
    const char *name = g_mime_part_get_filename(part);
    const char *disposition = g_mime_object_get_disposition(object);
    gboolean text = GMIME_IS_TEXT_PART(object);
    /* A text part counts as inline only when it has no name and is not marked as an attachment, so
       a text/plain part named a.txt is listed as an attachment even if its disposition is inline.
       Parts that are not text always are. */
    if (name != NULL || (disposition && g_ascii_strcasecmp(disposition, "attachment") == 0) || !text) {
        GByteArray *bytes = DecodedBytes(part);
        printf("attachment %s ", type);
        /* The dash keeps the name field filled, so the bytes remain the last field. */
        if (name != NULL) PrintHexText(name); else printf("-");
        printf(" ");
        PrintHex(bytes->data, bytes->len);
        printf("\n");
        g_byte_array_free(bytes, TRUE);
    } else {
        /* The text is decoded from the part's charset into a new string, freed below; NULL is
           printed as empty text. */
        char *decoded = g_mime_text_part_get_text(GMIME_TEXT_PART(object));
        const char *format = g_mime_object_get_content_type_parameter(object, "format");
        printf("text %s%s ", type, format && g_ascii_strcasecmp(format, "flowed") == 0 ? ";format=flowed" : "");
        PrintText(decoded ? decoded : "");
        printf("\n");
        g_free(decoded);
    }
    g_free(type);
}

/* "address FIELD NAME ADDR" for every mailbox of the list, the members of a group too. */
static void PrintAddresses(const char *field, InternetAddressList *list) {
    int count = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress *address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            /* Recurses with the same field, so members print like top-level mailboxes and the
               group's own name is not printed. */
            PrintAddresses(field, internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
            continue;
        }
        const char *name = internet_address_get_name(address);
        printf("address %s ", field);
        if (name != NULL && *name != '\0') PrintHexText(name); else printf("-");
        printf(" ");
        PrintHexText(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        printf("\n");
    }
}

static void PrintLeaves(GMimeObject *object) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        int count = g_mime_multipart_get_count(multipart);
        /* Visits children in the same order as PrintTree, so the text and attachment lines follow
           the order of leaves on the tree line. */
        for (int i = 0; i < count; ++i) PrintLeaves(g_mime_multipart_get_part(multipart, i));
    } else {
        PrintLeaf(object);
    }
}

/* Exits with 2 on wrong usage, 1 when the file cannot be opened or no message results, and 0
   otherwise, even if defect lines were printed. */
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: gmime_judge MESSAGE\n");
        return 2;
    }
    g_mime_init();
    GMimeParserOptions *options = g_mime_parser_options_new();
    g_mime_parser_options_set_warning_callback(options, OnWarning, NULL);
    GMimeStream *file = g_mime_stream_file_open(argv[1], "rb", NULL);
    if (file == NULL) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    GMimeParser *parser = g_mime_parser_new_with_stream(file);
    GMimeMessage *message = g_mime_parser_construct_message(parser, options);
    if (message == NULL) {
        printf("defect no message\n");
        return 1;
    }
    GMimeObject *body = g_mime_message_get_mime_part(message);
    printf("tree ");
    if (body != NULL) PrintTree(body);
    printf("\nsubject ");
    PrintHexText(g_mime_message_get_subject(message));
    printf("\n");
    PrintAddresses("from", g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_FROM));
    PrintAddresses("to", g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_TO));
    PrintAddresses("cc", g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_CC));
    PrintAddresses("reply-to", g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_REPLY_TO));
    if (body != NULL) PrintLeaves(body);
    g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(file);
    g_mime_parser_options_free(options);
    g_mime_shutdown();
    return 0;
}
