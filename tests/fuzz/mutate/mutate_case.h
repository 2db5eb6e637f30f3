// One case of the mutation run: everything a connection does is drawn from its seed (the
// protocol, TLS, auto-call, the options, the reply that is mutated and how), so a case is
// replayed exactly from its number. Also the correct replies, the messages served and
// the mutations that turn one correct reply into what is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemmut {

// splitmix64: small, fast and the same on every machine.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    // 0 .. n - 1 (0 when n is 0).
    uint32_t Below(uint32_t n);
    bool Chance(uint32_t percent) { return Below(100) < percent; }

private:
    uint64_t state_;
};

enum class Protocol { kSmtp, kPop3 };
enum class TlsMode { kOff, kStartTls, kImplicit };

// What is done to the target reply. The names are those of the report.
enum class Mutation {
    kNone,            // the correct transcript: everything must succeed
    kBitFlip,         // one to four bits flipped
    kTruncateClose,   // a prefix, then FIN
    kTruncateSilent,  // a prefix, then silence with the connection open
    kResetBefore,     // RST instead of the reply
    kResetMiddle,     // a prefix, then RST
    kResetAfter,      // the whole reply, then RST
    kCloseAfter,      // the whole reply, then FIN
    kHugeLine,        // a 1 MiB line in the reply
    kNul,             // NUL bytes inserted
    kCrOnly,          // from this reply on, lines end in CR alone
    kLfOnly,          // from this reply on, lines end in LF alone
    kEndless,         // a multi-line reply that never ends (bounded by the server)
    kSlow,            // the first bytes one to three at a time, with pauses
    kDuplicate,       // the reply sent twice, in one write
    kWrongCode,       // another status: -ERR, garbage, an SMTP code that is not due
    kSplit,           // the reply in random pieces (still correct)
    kExtraLine,       // a stray "." (POP3) or "250" line after the reply
    kHostileMime,     // RETR serves a hostile message instead
    kTlsCloseNotify,  // a prefix, then a TLS close_notify, the TCP connection left open
    kCount
};

const char *MutationName(Mutation mutation);
const char *ProtocolName(Protocol protocol);
const char *TlsName(TlsMode mode);

struct CasePlan {
    uint64_t seed = 0;
    Protocol protocol = Protocol::kPop3;
    TlsMode tls = TlsMode::kOff;
    bool autoCall = true;
    bool apop = false;         // POP3: APOP instead of USER/PASS
    bool rawDownload = false;  // POP3: ZEM_DECODER_STATE 1
    bool ehlo = true;          // SMTP: EHLO and AUTH (forced on for STARTTLS)
    int authKind = 0;          // SMTP: 0 PLAIN, 1 LOGIN, 2 CRAM-MD5 offered
    int pop3Calls = 7;         // POP3: calls made before zemClose (7: the whole session)
    Mutation mutation = Mutation::kNone;
    int target = 0;            // index of the mutated reply (0: the greeting)
    int hostileKind = 0;       // which hostile message (kHostileMime)
    uint64_t detailSeed = 0;   // draws of the mutation itself
};

CasePlan MakePlan(uint64_t seed);
// "pop3 starttls auto-call off, apop, raw: bitflip at reply 4"
std::string Describe(const CasePlan &plan);
// "pop3 tls auto-on": the mode a connection is counted under.
std::string ModeName(const CasePlan &plan);

// ---- What the server sends ------------------------------------------------------------

// A step of the server's output for one reply.
struct Piece {
    enum Kind { kData, kFin, kReset, kCloseNotify, kHold, kEndless } kind = kData;
    std::string bytes;  // kData: the bytes; kEndless: one line, repeated
    int delayMs = 0;    // pause before this piece
};

// The reply as intended, with what the reference reader needs to judge what was sent.
struct Reply {
    std::string command;       // the command line it answers ("" for the greeting)
    std::string intended;
    bool multiLine = false;    // POP3 list or message ended by "."
    int smtpCode = 0;          // SMTP: the code intended (220, 250, 334, 235, 354)
};

// The pieces that send reply `index` under the plan; `lineEnds` is set to '\r' or '\n'
// when this mutation changes the line ends of this and every later reply.
std::vector<Piece> MutateReply(const CasePlan &plan, int index, const Reply &reply,
                               char *lineEnds);
// CR LF turned into `lineEnd` alone.
std::string ChangeLineEnds(const std::string &bytes, char lineEnd);

// ---- The mailbox served --------------------------------------------------------------

constexpr const char *kSubjectMarker = "zem-mutate-subject";
constexpr const char *kFirstUid = "uid-mutate-0001";
constexpr const char *kAttachmentName = "data.bin";
constexpr int kAttachmentBytes = 3000;
// The part bound of a download: a message with more parts than this must not make
// more files.
constexpr int kMaxSavedParts = 10000;

// The attachment of message 1, decoded.
std::string AttachmentBytes();
// Message 1 as stored (CR LF lines, not dot-stuffed): a text part with a line starting
// with '.', a long line ending in '.', and a base64 attachment.
std::string StandardMessage();
// Message 2: a short plain text.
std::string SecondMessage();
// A hostile message of kind `kind`; names that try to escape point into `escapeDir`
// and carry the seed, so that a stray file names its case.
std::string HostileMessage(int kind, uint64_t seed, const std::string &escapeDir);
constexpr int kHostileKinds = 8;
// The message as sent after "+OK": dot-stuffed, ended by ".".
std::string Stuffed(const std::string &message);

}  // namespace zemmut
