// Attachment files of a download: safe names in the attachment directory, creation,
// the note line and the list of saved names.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// Closes, reports and records the open attachment file; 0 when none was open, else 1.
int32_t FinishAttachment(Channel &channel);

// Takes the file name of the Content-Type or Content-Disposition line in `response`
// (joining a folded line, decoding an ISO-8859-1 word) into `filename`; 1 when found.
int32_t TakeFileName(Channel &channel);

// Builds attachPath inside attachDir and creates the file there (closing a file still
// open without a note); 1 when created, else 0.
int32_t CreateAttachment(Channel &channel);

// Creates a file for a base64 part without a name when saveUnnamed asks for it.
void SaveUnnamedPart(Channel &channel);

// The file name of the next attachment, in logLine: "N.att", "N-name" or the name, made
// safe; a name that is empty, "." or ".." becomes "noname".
void MakeAttachmentName(Channel &channel);

// Replaces every character that must not reach a file name by '_': codes 1-31,
// '"' '*' '/' ':' '<' '=' '>' '?' '\\' '|', and 0x81 0x8D 0x8E 0x8F 0x90 0x9D 0x9E.
void SanitizeName(char *text);

// Appends the saved file's name (attachPath without its directory) to savedNames.
void AddSavedName(Channel &channel);

}  // namespace zem
