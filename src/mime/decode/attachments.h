// The files of a download: the message file, and the attachment files with their safe
// names in the attachment directory, the note line and the list of saved names.
#pragma once

#include <cstdint>

#include "config/options.h"

namespace zem {

struct DecodeContext;
struct Download;
struct LogSink;

// Creates the message file emailDir/emailFileName (logging its path) and gives the download
// its write buffer: the handle, or 0 when the file cannot be created.
int32_t OpenMessageFile(Download &download, LogSink &log);

// Closes the download's files without notes: the held bytes written first, then the
// attachment file and the message file, as far as they came.
void CloseMessageFiles(Download &download, LogSink &log);

// Closes, reports and records the open attachment file; 0 when none was open, else 1.
int32_t FinishAttachment(Download &download, LogSink &log);

// Closes the attachment file being written, without a note ("Closing file N" in the log).
void CloseAttachmentFile(Download &download, LogSink &log);

// Takes the file name of the Content-Type or Content-Disposition line in the download's
// `line` (its folded continuations already joined; decoding an ISO-8859-1 word) into
// `filename`; 1 when found.
int32_t TakeFileName(Download &download, LogSink &log);

// Builds attachPath inside attachDir and creates the file there (closing a file still
// open without a note); 1 when created, else 0.
int32_t CreateAttachment(DecodeContext &context);

// Creates a file for a base64 part without a name when saveUnnamed asks for it.
void SaveUnnamedPart(DecodeContext &context);

// The file name of the next attachment, in `attachName`: "N.att", "N-name" or the name,
// made safe; a name that is empty, "." or ".." becomes "noname".
void MakeAttachmentName(Download &download, const Options &options);

// Replaces every character that must not reach a file name by '_': codes 1-31,
// '"' '*' '/' ':' '<' '=' '>' '?' '\\' '|', and 0x81 0x8D 0x8E 0x8F 0x90 0x9D 0x9E.
void SanitizeName(char *text);

// Appends the saved file's name (attachPath without its directory) to savedNames.
void AddSavedName(Download &download);

}  // namespace zem
