// The files of a download: the message file, and the attachment files with their safe
// names in the attachment directory, the note line and the list of saved names.
#include "mime/decode/attachments.h"

#include <cstring>

#include "codec/strings.h"
#include "config/settings.h"
#include "log/log.h"
#include "platform/platform.h"
#include "mime/decode/download.h"
#include "mime/decode/file_sink.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/header_text.h"
#include "mime/decode/lines.h"
#include "zem.h"

namespace zem {

namespace {

constexpr const char kNoName[] = "noname";
constexpr const char kForwardedName[] = "forwarded.eml";
constexpr const char kForwardTemplate[] = ".zem-forward-XXXXXX";
// The names created by one download: a block that grows as needed, up to every part.
constexpr int32_t kCreatedNamesStart = 4096;
constexpr int32_t kCreatedNamesMax = kMaxMimeParts * (kAttachNameChars + 1);
// The forwarded header's Subject is being read (forwardHeader values).
constexpr uint8_t kForwardInHeader = 1;
constexpr uint8_t kForwardInSubject = 2;

bool IsPlaceholderName(const char *name) {
    return name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The start of the extension of `name` (its last '.', not a leading one), or its end.
int32_t ExtensionAt(const char *name, int32_t length) {
    for (int32_t i = length - 1; i > 0; --i) {
        if (name[i] == '.') return i;
    }
    return length;
}

// Cuts `name` to `limit` bytes keeping its extension, at a UTF-8 character boundary.
void CutName(char *name, int32_t limit) {
    int32_t length = StringLength(name);
    if (length <= limit) return;
    int32_t dot = ExtensionAt(name, length);
    int32_t extension = length - dot;
    if (extension > limit / 2) extension = 0, dot = length;
    int32_t keep = limit - extension;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    std::memmove(name + keep, name + dot, static_cast<size_t>(extension));
    name[keep + extension] = '\0';
}

bool WasCreated(const Download &download, const char *name) {
    if (download.work == nullptr) return false;
    const FileSinkWork &files = download.work->files;
    if (files.createdNames == nullptr) return false;
    for (int32_t at = 0; at < files.createdUsed; at += StringLength(files.createdNames + at) + 1) {
        if (std::strcmp(files.createdNames + at, name) == 0) return true;
    }
    return false;
}

// Notes a name this download created; grows the block as needed. False when it is full
// (or no memory): the caller then numbers against the files that exist.
bool NoteCreated(Download &download, const char *name) {
    if (download.work == nullptr) return false;
    FileSinkWork &files = download.work->files;
    int32_t size = StringLength(name) + 1;
    int32_t capacity = files.createdNames == nullptr ? 0 : files.createdCapacity;
    if (files.createdUsed + size > capacity) {
        int32_t grown = capacity == 0 ? kCreatedNamesStart : capacity * 2;
        if (grown > kCreatedNamesMax) grown = kCreatedNamesMax;
        if (files.createdUsed + size > grown) return false;
        char *block = static_cast<char *>(AllocZeroed(grown));
        if (block == nullptr) return false;
        if (files.createdNames != nullptr) {
            std::memcpy(block, files.createdNames, static_cast<size_t>(files.createdUsed));
            FreeBlock(files.createdNames);
        }
        files.createdNames = block;
        files.createdCapacity = grown;
    }
    std::memcpy(files.createdNames + files.createdUsed, name, static_cast<size_t>(size));
    files.createdUsed += size;
    return true;
}

// The names tried for one file past the one it asked for (" (N)", serial or numbered).
constexpr int32_t kMaxNameTries = 99999;
// The room " (N)" takes at most: N has at most six digits.
constexpr int32_t kNumberChars = 10;
constexpr const char kSerialSuffix[] = ".att";

// The N of a created name that is `stem` " (N)" `extension`, else 0.
int32_t NumberOf(const char *entry, const char *stem, int32_t stemLength, const char *extension) {
    if (std::strncmp(entry, stem, static_cast<size_t>(stemLength)) != 0) return 0;
    const char *p = entry + stemLength;
    if (p[0] != ' ' || p[1] != '(') return 0;
    p += 2;
    int32_t number = 0;
    const char *digits = p;
    while (*p >= '0' && *p <= '9' && p - digits < 5) number = number * 10 + (*p++ - '0');
    if (p == digits || *p != ')') return 0;
    return std::strcmp(p + 1, extension) == 0 ? number : 0;
}

// The stem of `base` that a " (N)" follows: the bytes before its extension (at `dot`),
// cut at a character boundary to leave room for the number within kAttachNameChars.
int32_t StemLength(const char *base, int32_t length, int32_t dot) {
    int32_t keep = dot;
    if (keep > kAttachNameChars - kNumberChars - (length - dot)) keep = kAttachNameChars - kNumberChars - (length - dot);
    if (keep < 0) keep = 0;
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    return keep;
}

// attachName = baseName numbered " (N)" before its extension, from N = `first` up (1: the
// name itself), skipping the names this download created; nameNumber the N used.
void NumberFrom(Download &download, int32_t first) {
    FileSinkWork &files = download.work->files;
    const char *base = files.baseName;
    char *name = files.attachName;
    const int32_t length = StringLength(base);
    const int32_t dot = ExtensionAt(base, length);
    const int32_t keep = StemLength(base, length, dot);
    for (int32_t n = first; n <= first + kMaxNameTries; ++n) {
        files.nameNumber = n;
        if (n == 1) {
            CopyString(name, base, kAttachNameChars);
        } else {
            char number[16];
            int32_t numberLength = FormatLine(number, sizeof number, " (%d)", n);
            std::memcpy(name, base, static_cast<size_t>(keep));
            std::memcpy(name + keep, number, static_cast<size_t>(numberLength));
            CopyString(name + keep + numberLength, base + dot, length - dot);
        }
        if (!WasCreated(download, name)) return;
    }
}

// attachName numbered " (N)" before its extension when this download created a file of
// that name: N one above the highest already used for it (one pass over the names, so a
// message of many equal names stays linear per part), the name cut to leave room.
void NumberName(Download &download) {
    FileSinkWork &files = download.work->files;
    CopyString(files.baseName, files.attachName, kAttachNameChars);
    files.nameNumber = 1;
    if (!WasCreated(download, files.baseName)) return;
    const char *base = files.baseName;
    const int32_t length = StringLength(base);
    const int32_t dot = ExtensionAt(base, length);
    const int32_t keep = StemLength(base, length, dot);
    int32_t highest = 1;
    for (int32_t at = 0; at < files.createdUsed; at += StringLength(files.createdNames + at) + 1) {
        int32_t number = NumberOf(files.createdNames + at, base, keep, base + dot);
        if (number > highest) highest = number;
    }
    NumberFrom(download, highest + 1);
}

// The leading number of `name` followed by `rest` (the whole of it when `wholeRest`),
// as a serial ("7.att") or numbered ("7-report.pdf") name has it; 0 when none.
int32_t LeadingNumber(const char *name, const char *rest, bool wholeRest) {
    int32_t number = 0;
    const char *p = name;
    while (*p >= '0' && *p <= '9' && p - name < 9) number = number * 10 + (*p++ - '0');
    if (p == name) return 0;
    const size_t restLength = std::strlen(rest);
    if (std::strncmp(p, rest, restLength) != 0) return 0;
    return !wholeRest || p[restLength] == '\0' ? number : 0;
}

// The highest numbers the serial and the numbered names in a directory carry.
struct HighestNumbers {
    int32_t serial;
    int32_t numbered;
};

void NoteNumbers(const char *name, void *context) {
    auto &highest = *static_cast<HighestNumbers *>(context);
    const int32_t serial = LeadingNumber(name, kSerialSuffix, true);
    const int32_t numbered = LeadingNumber(name, "-", false);
    if (serial > highest.serial) highest.serial = serial;
    if (numbered > highest.numbered) highest.numbered = numbered;
}

// Serial and numbered names continue after the highest number in the attachment
// directory (a file of an earlier session is never met again), once per download and
// never below the numbers the channel has reached.
void ContinueNumbers(FileSink &context) {
    Download &download = context.download;
    FileSinkWork &files = download.work->files;
    if (files.numbersScanned || (download.attachmentSerial <= 0 && context.options.numberedNames == 0)) return;
    files.numbersScanned = 1;
    HighestNumbers highest{};
    if (VisitDirectory(download.work->attachDir, NoteNumbers, &highest) < 0) return;
    if (download.attachmentSerial > 0 && download.attachmentSerial <= highest.serial) {
        download.attachmentSerial = highest.serial + 1;
    }
    if (context.options.numberedNames != 0 && download.attachmentCounter < highest.numbered) {
        download.attachmentCounter = highest.numbered;
    }
}

// The name after a name that was taken on disk: the next serial or numbered name, else
// the next " (N)".
void NextName(FileSink &context) {
    Download &download = context.download;
    if (download.attachmentSerial > 0) {
        download.attachmentSerial += 1;
        MakeAttachmentName(download, context.options);
    } else if (context.options.numberedNames != 0) {
        download.attachmentCounter += 1;
        MakeAttachmentName(download, context.options);
    } else {
        NumberFrom(download, download.work->files.nameNumber + 1);
    }
}

// Creates the file at attachPath (attachDir + attachName) that did not exist: a name that
// is taken (by a file of this download, an earlier one, anything else standing there) is
// numbered on. 1, or ZEM_ATTACHMENT_NOT_SAVED.
int32_t CreateAtPath(FileSink &context) {
    Download &download = context.download;
    const FileSinkWork &files = download.work->files;
    CloseAttachmentFile(download, context.log);
    int32_t handle = 0;
    for (int32_t tries = 0;; ++tries) {
        JoinPath(download.attachPath, download.work->attachDir, files.attachName, kAttachNameChars);
        LogFormat(context.log, "[Creating '%s']\r\n", download.attachPath);
        handle = FileCreateNew(download.attachPath);
        if (handle >= 0) break;
        if (!IsNameTaken(handle) || tries == kMaxNameTries) {
            LogFormat(context.log, "[Cannot open '%s': %d]\r\n", download.attachPath, handle);
            download.attachHandle = 0;
            return ZEM_ATTACHMENT_NOT_SAVED;
        }
        LogFormat(context.log, "[Name taken: '%s']\r\n", download.attachPath);
        NextName(context);
    }
    download.attachHandle = handle;
    NoteCreated(download, files.attachName);
    return 1;
}

// The length of the valid UTF-8 sequence at `p` (RFC 3629 4: no overlong form, no
// surrogate, nothing above U+10FFFF), 0 when none begins there.
int32_t Utf8SequenceAt(const unsigned char *p) {
    if (p[0] < 0x80) return 1;
    int32_t length = p[0] >= 0xC2 && p[0] <= 0xDF ? 2 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3 : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : 0;
    for (int32_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
    }
    if ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] > 0x9F) || (p[0] == 0xF0 && p[1] < 0x90) ||
        (p[0] == 0xF4 && p[1] > 0x8F)) {
        return 0;
    }
    return length;
}

// `name` as UTF-8 into `out` (room `room` bytes, terminated, ending at a character): its
// valid sequences as they are, every other byte as the ISO-8859-1 character it is. A
// Linux name is UTF-8 in every tool, and Latin-1 is what unlabelled 8-bit names mostly are.
void ReadAsUtf8(const char *name, char *out, int32_t room) {
    int32_t used = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p;) {
        int32_t length = Utf8SequenceAt(p);
        int32_t produced = length > 0 ? length : 2;
        if (used + produced > room - 1) break;
        if (length > 0) {
            std::memcpy(out + used, p, static_cast<size_t>(length));
            p += length;
        } else {
            out[used] = static_cast<char>(0xC0 | (*p >> 6));
            out[used + 1] = static_cast<char>(0x80 | (*p & 0x3F));
            ++p;
        }
        used += produced;
    }
    out[used] = '\0';
}

}  // namespace

void FitName(const char *name, char *out) {
    // Only the name's start and its extension can remain once it is cut to
    // kAttachNameChars: a longer name is read as its head and its tail, and the cut, which
    // keeps the head's first bytes and the extension, never reaches where they meet.
    const char *base = name;
    for (const char *p = name; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    const int32_t length = StringLength(base);
    char joined[kNameWorkChars + 2];
    if (length > kNameWorkChars / 2) {
        const int32_t half = kNameWorkChars / 4;
        const char *tail = base + length - half;
        // The tail begins at a character: UTF-8 continuation bytes before it are left out.
        while (tail < base + length && (static_cast<unsigned char>(*tail) & 0xC0) == 0x80) ++tail;
        std::memcpy(joined, base, static_cast<size_t>(half));
        CopyString(joined + half, tail, half);
        base = joined;
    }
    char work[kNameWorkChars + 2];
    ReadAsUtf8(base, work, kNameWorkChars + 1);
    for (unsigned char *p = reinterpret_cast<unsigned char *>(work); *p; ++p) {
        if (*p < 32 || *p == 127) *p = '_';
    }
    CutName(work, kAttachNameChars);
    CopyString(out, work, kAttachNameChars);
}

void SanitizeName(const char *name, char *out) {
    FitName(name, out);
    if (IsPlaceholderName(out)) CopyString(out, kNoName, kAttachNameChars);
}

void MakeAttachmentName(Download &download, const Options &options) {
    FileSinkWork &files = download.work->files;
    char *name = files.attachName;
    if (download.attachmentSerial > 0) {
        FormatLine(name, kAttachNameChars + 1, "%d%s", download.attachmentSerial, kSerialSuffix);
    } else if (options.numberedNames != 0) {
        // The number goes before the name (already without its directory part), and the
        // whole is cut keeping the extension.
        char numbered[kAttachNameChars * 2 + 2];
        int32_t prefix = FormatLine(numbered, kAttachNameChars + 1, "%d-", download.attachmentCounter + 1);
        CopyString(numbered + prefix, files.filename, kAttachNameChars);
        SanitizeName(numbered, name);
    } else {
        SanitizeName(files.filename, name);
    }
    NumberName(download);
}

namespace {

// True when every name between the '/' of `path` is at most kPathNameChars bytes.
bool NamesFit(const char *path) {
    int32_t run = 0;
    for (const char *p = path; *p; ++p) {
        run = *p == '/' ? 0 : run + 1;
        if (run > kPathNameChars) return false;
    }
    return true;
}

}  // namespace

int32_t CheckDownloadPaths(const char *fileName, const char *emailDir, const char *attachDir, LogSink &log) {
    const char *tooLong = nullptr;
    if (!NamesFit(emailDir) || StringLength(emailDir) + 1 + StringLength(fileName) > kPathChars) tooLong = emailDir;
    if (!NamesFit(fileName)) tooLong = fileName;
    if (!NamesFit(attachDir) || StringLength(attachDir) > kAttachDirChars) tooLong = attachDir;
    if (tooLong == nullptr) return 0;
    LogFormat(log, "[Path longer than the system allows (%d bytes, a name %d, an attachment directory %d): '",
              kPathChars, kPathNameChars, kAttachDirChars);
    LogText(log, tooLong);
    LogText(log, "']\r\n");
    return ZEM_PATH_TOO_LONG;
}

int32_t OpenMessageFile(Download &download, LogSink &log) {
    // The caller's names were measured against kPathChars (CheckDownloadPaths): the join fits.
    const DownloadWork &work = *download.work;
    const int32_t nameRoom = kPathChars - 1 - StringLength(work.emailDir);
    JoinPath(download.emailPath, work.emailDir, work.emailFileName, nameRoom > 0 ? nameRoom : 0);
    LogFormat(log, "Saving email to '%s'\r\n", download.emailPath);
    int32_t handle = FileReplace(download.emailPath);
    download.downloadHandle = handle > 0 ? handle : 0;
    if (download.downloadHandle != 0) HoldFileWrites(download);
    return download.downloadHandle;
}

int32_t CloseMessageFiles(Download &download, LogSink &log) {
    ReleaseFileWrites(download);
    CloseAttachmentFile(download, log);
    if (download.work != nullptr) {
        FileSinkWork &files = download.work->files;
        if (files.forwardHeader != 0 && files.forwardPath[0] != '\0') FileRemove(files.forwardPath);
        files.forwardHeader = 0;
        files.forwardPath[0] = '\0';
    }
    int32_t failed = 0;
    if (download.downloadHandle > 0) {
        int32_t closed = FileClose(download.downloadHandle);
        if (closed < 0) {
            failed = FailureOfFile(download, download.downloadHandle, closed);
            LogFormat(log, "[Cannot close '%s': %d]\r\n", download.emailPath, closed);
        }
    }
    download.downloadHandle = 0;
    EndDownload(download);
    return failed;
}

int32_t CloseAttachmentFile(Download &download, LogSink &log) {
    if (download.attachHandle == 0) return 0;
    LogFormat(log, "Closing file %d\r\n", download.attachHandle);
    int32_t closed = FileClose(download.attachHandle);
    download.attachHandle = 0;
    return closed < 0 ? closed : 0;
}

int32_t CreateAttachment(FileSink &context) {
    Download &download = context.download;
    const FileSinkWork &files = download.work->files;
    // Nothing is created once a write has failed: the download ends with that failure.
    if (int32_t failed = FlushFileWrites(download); failed < 0) return failed;
    LogFormat(context.log, "[AttachDir = '%s']\r\n", download.work->attachDir);
    LogFormat(context.log, "[Filename = '%s']\r\n", files.filename);
    ContinueNumbers(context);
    MakeAttachmentName(download, context.options);
    return CreateAtPath(context);
}

int32_t SaveUnnamedPart(FileSink &context, MimeEncoding encoding) {
    Download &download = context.download;
    FileSinkWork &files = download.work->files;
    if (encoding != MimeEncoding::kBase64 || download.attachHandle != 0 || context.options.saveUnnamed == 0) return 0;
    if (files.filename[0] == '\0') CopyString(files.filename, kNoName, kAttachNameChars);
    return CreateAttachment(context);
}

int32_t CreateForwardFile(FileSink &context, const PartHeader &header) {
    Download &download = context.download;
    FileSinkWork &files = download.work->files;
    files.forwardSubject[0] = '\0';
    if (header.nameRank != 0) {
        files.forwardHeader = 0;
        CopyString(files.filename, header.name, kAttachNameChars);
        return CreateAttachment(context);
    }
    CloseAttachmentFile(download, context.log);
    JoinPath(files.forwardPath, download.work->attachDir, kForwardTemplate, kAttachNameChars);
    CopyString(download.attachPath, files.forwardPath, kAttachPathChars);
    int32_t handle = FileCreateUnique(files.forwardPath);
    if (handle < 0) {
        LogFormat(context.log, "[Cannot open '%s': %d]\r\n", download.attachPath, handle);
        files.forwardPath[0] = '\0';
        return ZEM_ATTACHMENT_NOT_SAVED;
    }
    download.attachHandle = handle;
    files.forwardHeader = kForwardInHeader;
    CopyString(download.attachPath, files.forwardPath, kAttachPathChars);
    return 1;
}

int32_t TakeForwardLine(FileSink &context, const char *text, int32_t length) {
    FileSinkWork &files = context.download.work->files;
    if (files.forwardHeader == 0) return 0;
    if ((length == 2 && text[0] == '\r') || (length == 1 && text[0] == '\n')) return NameForwardFile(context);
    int32_t content = length;
    while (content > 0 && (text[content - 1] == '\r' || text[content - 1] == '\n')) --content;
    char *subject = files.forwardSubject;
    if (CompareNoCase(text, "Subject:", 8) != 0) {
        files.forwardHeader = kForwardInSubject;
        subject[0] = '\0';
        text += 8;
        content -= 8;
    } else if (files.forwardHeader != kForwardInSubject || (text[0] != ' ' && text[0] != '\t')) {
        files.forwardHeader = kForwardInHeader;
        return 0;
    }
    int32_t used = StringLength(subject);
    if (content > kLineChars - used) content = kLineChars - used;
    if (content > 0) std::memcpy(subject + used, text, static_cast<size_t>(content));
    subject[used + (content > 0 ? content : 0)] = '\0';
    return 0;
}

int32_t NameForwardFile(FileSink &context) {
    Download &download = context.download;
    if (download.work == nullptr) return 0;
    FileSinkWork &files = download.work->files;
    if (files.forwardHeader == 0) return 0;
    files.forwardHeader = 0;
    char *name = files.filename;
    DecodeWords(files.forwardSubject, files.subjectWork, static_cast<int32_t>(sizeof files.subjectWork) - 4, false,
                ' ');
    char *subject = files.subjectWork;
    while (*subject == ' ' || *subject == '\t') ++subject;
    if (*subject == '\0') {
        CopyString(name, kForwardedName, kAttachNameChars);
    } else {
        // The Subject and ".eml", cut as one name: the extension stays.
        AppendString(subject, ".eml", 4);
        FitName(subject, name);
    }
    ContinueNumbers(context);
    MakeAttachmentName(download, context.options);
    int32_t renamed = 0;
    for (int32_t tries = 0;; ++tries) {
        JoinPath(download.attachPath, download.work->attachDir, files.attachName, kAttachNameChars);
        renamed = FileRenameNew(files.forwardPath, download.attachPath);
        if (renamed == 0 || !IsNameTaken(renamed) || tries == kMaxNameTries) break;
        LogFormat(context.log, "[Name taken: '%s']\r\n", download.attachPath);
        NextName(context);
    }
    if (renamed < 0) {
        LogFormat(context.log, "[Cannot open '%s': %d]\r\n", download.attachPath, renamed);
        // The download fails; the hidden file under its temporary name helps nobody.
        FileRemove(files.forwardPath);
        files.forwardPath[0] = '\0';
        return ZEM_ATTACHMENT_NOT_SAVED;
    }
    files.forwardPath[0] = '\0';
    NoteCreated(download, files.attachName);
    LogFormat(context.log, "[Creating '%s']\r\n", download.attachPath);
    return 0;
}

void AddSavedName(Download &download) {
    // The name is what follows the last '/': a ':' or '\\' is part of a Linux name.
    const char *slash = std::strrchr(download.attachPath, '/');
    const char *name = slash == nullptr ? download.attachPath : slash + 1;
    int32_t used = StringLength(download.savedNames);
    if (used + StringLength(name) > kSavedNamesChars) return;
    if (used > 0) {
        const char separator[2] = {gSettings.attachSeparator, '\0'};
        AppendString(download.savedNames, separator, 1);
    }
    AppendString(download.savedNames, name, kSavedNamesChars);
}

void RemoveCreatedFiles(Download &download, LogSink *log) {
    if (download.attachHandle != 0 && log != nullptr) CloseAttachmentFile(download, *log);
    const FileSinkWork &files = download.work->files;
    if (files.createdNames == nullptr) return;
    for (int32_t at = 0; at < files.createdUsed; at += StringLength(files.createdNames + at) + 1) {
        char path[kAttachPathChars + 2];
        JoinPath(path, download.work->attachDir, files.createdNames + at, kAttachNameChars);
        FileRemove(path);
    }
}

int32_t FinishAttachment(Download &download, LogSink &log) {
    if (download.attachHandle == 0) return 0;
    FlushFileWrites(download);
    if (CloseAttachmentFile(download, log) < 0) RecordFileFailure(download, ZEM_ATTACHMENT_NOT_SAVED);
    // Built by copies: a path may be longer than a formatted line.
    char note[kNoteChars + 2];
    const char quote[2] = {kQuoteChar, '\0'};
    CopyString(note, "[Attachment saved to ", kNoteChars);
    AppendString(note, quote, 1);
    AppendString(note, download.attachPath, kAttachPathChars);
    AppendString(note, quote, 1);
    AppendString(note, "]\r\n", 3);
    const int32_t length = StringLength(note);
    if (gSettings.omitAttachNote == 0) WriteMessageText(download, note, length);
    LogText(log, note);
    AddSavedName(download);
    download.attachmentsSaved += 1;
    download.attachmentCounter += 1;
    if (download.attachmentSerial > 0) download.attachmentSerial += 1;
    return 1;
}

}  // namespace zem
