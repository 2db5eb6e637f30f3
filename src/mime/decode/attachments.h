// The files of a download: the message file, and the attachment files with their safe
// names in the attachment directory, the note line and the list of saved names.
#pragma once

#include <cstdint>

#include "config/options.h"
#include "mime/decode/sink.h"

namespace zem {

class FileSink;
struct Download;
struct LogSink;
struct PartHeader;

// Creates the message file emailDir/emailFileName (logging its path) and gives the download
// its write buffer: the handle, or 0 when the file cannot be created.
int32_t OpenMessageFile(Download &download, LogSink &log);

// Closes the download's files without notes: the held bytes written first, then the
// attachment file and the message file, as far as they came. A forwarded message's file
// that never got its name is removed, and the download's record is freed. 0, or
// FailureOfFile's code when the message file cannot be closed (its last bytes may not be
// on disk).
int32_t CloseMessageFiles(Download &download, LogSink &log);

// Closes, reports and records the open attachment file; 0 when none was open, else 1.
// A file that cannot be closed fails the download (ZEM_ATTACHMENT_NOT_SAVED, through
// the write buffer's failure).
int32_t FinishAttachment(Download &download, LogSink &log);

// Closes the attachment file being written, without a note ("Closing file N" in the log):
// 0, or the close's failure.
int32_t CloseAttachmentFile(Download &download, LogSink &log);

// Builds attachPath inside attachDir from `filename` and creates the file there (closing
// a file still open without a note): 1 when created, else ZEM_ATTACHMENT_NOT_SAVED with
// the path in attachPath ("[Cannot open '%s']" in the log).
int32_t CreateAttachment(FileSink &context);

// Creates a file for a part without a name in `encoding` when it is base64 and
// saveUnnamed asks for it: 1 created, 0 none asked for, or CreateAttachment's failure.
int32_t SaveUnnamedPart(FileSink &context, MimeEncoding encoding);

// A message/rfc822 part with `header`: its file, named by the part's file name when it has
// one, else created under a unique name until the forwarded header shows its Subject. 1, or
// ZEM_ATTACHMENT_NOT_SAVED.
int32_t CreateForwardFile(FileSink &context, const PartHeader &header);

// A line of a forwarded message: its Subject is noted; its header's blank line names the
// file. 0, or ZEM_ATTACHMENT_NOT_SAVED.
int32_t TakeForwardLine(FileSink &context, const char *text, int32_t length);

// Gives a forwarded message's file its name ("Subject.eml", else "forwarded.eml") unless
// it has one. 0, or ZEM_ATTACHMENT_NOT_SAVED.
int32_t NameForwardFile(FileSink &context);

// The file name of the next attachment, in `attachName`: "N.att", "N-name" or the name,
// made safe (SanitizeName), and numbered " (2)", " (3)" before its extension when this
// download already created a file of that name.
void MakeAttachmentName(Download &download, const Options &options);

// Makes the decoded `name` (NUL-terminated; its first kNameWorkChars bytes are read) a
// Linux file name in `out` (room kAttachNameChars + 1): UTF-8 (a byte that begins no valid
// UTF-8 sequence, as in a raw 8-bit name or a word that said UTF-8 wrongly, is read as
// ISO-8859-1), the directory part cut at the last '/' or '\\', control characters (1-31,
// 127) as '_', and a name longer than kAttachNameChars bytes cut at a character boundary
// keeping its extension. `out` may be `name` when that is no longer than kAttachNameChars.
void FitName(const char *name, char *out);

// FitName, and an empty name, "." or ".." becomes "noname".
void SanitizeName(const char *name, char *out);

// Measures a download's names against the platform's limits before anything is written:
// each name in them at most kPathNameChars bytes (NAME_MAX), the message file's path
// (`emailDir` '/' `fileName`) at most kPathChars (PATH_MAX less its NUL), and `attachDir` at
// most kAttachDirChars, so that every attachment name fits after it. 0, or
// ZEM_PATH_TOO_LONG with the path in the log.
int32_t CheckDownloadPaths(const char *fileName, const char *emailDir, const char *attachDir, LogSink &log);

// Closes the attachment file being written and removes every attachment file this
// download created (their names in the download's record): a download that fails its
// bound leaves none of them. `log` may be null.
void RemoveCreatedFiles(Download &download, LogSink *log);

// Appends the saved file's name (attachPath without its directory) to savedNames.
void AddSavedName(Download &download);

}  // namespace zem
