// The cases of the mutation run: plans drawn from a seed, the mutations of one reply, and
// the messages the POP3 side serves (a standard one and hostile ones, RFC 2045-2047 and
// RFC 2183 used against the decoder).
#include "mutate/mutate_case.h"

#include <cstdio>

namespace zemmut {

uint64_t Rng::Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

uint32_t Rng::Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }

const char *MutationName(Mutation mutation) {
    static const char *const kNames[] = {
        "none",      "bitflip",  "truncate-close", "truncate-silent", "reset-before",
        "reset-middle", "reset-after", "close-after", "huge-line", "nul",
        "cr-only",   "lf-only",  "endless",        "slow",            "duplicate",
        "wrong-code", "split",   "extra-line",     "hostile-mime",    "tls-close-notify"};
    static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Mutation::kCount));
    return kNames[static_cast<int>(mutation)];
}

const char *ProtocolName(Protocol protocol) { return protocol == Protocol::kSmtp ? "smtp" : "pop3"; }

const char *TlsName(TlsMode mode) {
    return mode == TlsMode::kOff ? "plain" : mode == TlsMode::kStartTls ? "starttls" : "implicit";
}

namespace {

// Replies a POP3 and an SMTP session of the client give at most (greeting included).
constexpr uint32_t kPop3Replies = 11;
constexpr uint32_t kSmtpReplies = 14;

}  // namespace

CasePlan MakePlan(uint64_t seed) {
    Rng rng(seed * 0x2545f4914f6cdd1dull + 1);
    CasePlan plan;
    plan.seed = seed;
    plan.protocol = rng.Chance(50) ? Protocol::kPop3 : Protocol::kSmtp;
    const uint32_t tls = rng.Below(10);
    plan.tls = tls < 6 ? TlsMode::kOff : tls < 8 ? TlsMode::kStartTls : TlsMode::kImplicit;
    plan.autoCall = rng.Chance(50);
    plan.apop = rng.Chance(30);
    plan.rawDownload = rng.Chance(30);
    plan.ehlo = plan.tls == TlsMode::kStartTls || rng.Chance(80);
    plan.authKind = static_cast<int>(rng.Below(3));
    // One case in sixteen is the correct transcript.
    if (!rng.Chance(6)) {
        plan.mutation = static_cast<Mutation>(1 + rng.Below(static_cast<uint32_t>(Mutation::kCount) - 1));
    }
    if (plan.mutation == Mutation::kHostileMime && plan.protocol == Protocol::kSmtp) {
        plan.mutation = Mutation::kWrongCode;
    }
    if (plan.mutation == Mutation::kTlsCloseNotify && plan.tls == TlsMode::kOff) {
        plan.mutation = Mutation::kTruncateClose;
    }
    if (plan.mutation == Mutation::kHostileMime) plan.rawDownload = false;
    plan.target = static_cast<int>(rng.Below(plan.protocol == Protocol::kPop3 ? kPop3Replies : kSmtpReplies));
    plan.hostileKind = static_cast<int>(rng.Below(kHostileKinds));
    plan.detailSeed = rng.Next();
    // Half the POP3 sessions end early, so that the close follows every kind of reply.
    plan.pop3Calls = rng.Chance(50) ? 7 : 1 + static_cast<int>(rng.Below(6));
    return plan;
}

std::string ModeName(const CasePlan &plan) {
    return std::string(ProtocolName(plan.protocol)) + " " + TlsName(plan.tls) +
           (plan.autoCall ? " auto-on" : " auto-off");
}

std::string Describe(const CasePlan &plan) {
    std::string text = ModeName(plan);
    if (plan.protocol == Protocol::kPop3) {
        text += plan.apop ? ", apop" : ", user/pass";
        text += plan.rawDownload ? ", raw" : ", decoded";
        if (plan.pop3Calls < 7) text += ", " + std::to_string(plan.pop3Calls) + " calls";
    } else {
        static const char *const kAuth[] = {"plain", "login", "cram-md5"};
        text += plan.ehlo ? std::string(", ehlo, auth ") + kAuth[plan.authKind] : ", helo";
    }
    text += std::string(": ") + MutationName(plan.mutation);
    if (plan.mutation == Mutation::kHostileMime) {
        text += " kind " + std::to_string(plan.hostileKind);
    } else if (plan.mutation != Mutation::kNone) {
        text += " at reply " + std::to_string(plan.target);
    }
    return text;
}

std::string ChangeLineEnds(const std::string &bytes, char lineEnd) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += lineEnd;
            ++i;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

namespace {

constexpr size_t kHugeLineBytes = 1u << 20;
// Slow writes: at most this many bytes go out slowly, the rest at once.
constexpr size_t kSlowBytes = 40;

Piece Data(std::string bytes, int delayMs = 0) { return Piece{Piece::kData, std::move(bytes), delayMs}; }
Piece Terminal(Piece::Kind kind, int delayMs = 0) { return Piece{kind, "", delayMs}; }

// The length of the first line (with its line feed), or the whole length.
size_t FirstLineLength(const std::string &bytes) {
    size_t feed = bytes.find('\n');
    return feed == std::string::npos ? bytes.size() : feed + 1;
}

std::string WrongCode(const Reply &reply, Rng &rng) {
    if (reply.smtpCode == 0) {
        static const char *const kPop3[] = {"-ERR refused\r\n", "OK fine\r\n", "+OKAY\r\n",
                                            "-ERR\r\n", "* 2 300\r\n", "\r\n"};
        return kPop3[rng.Below(6)];
    }
    static const char *const kSmtp[] = {"199 odd\r\n",   "0-odd\r\n0 odd\r\n", "334 VXNlcjo=\r\n",
                                        "421 closing\r\n", "554 refused\r\n",   "2500 long\r\n",
                                        "25 short\r\n",    "235 early\r\n",     "250 ok\r\n",
                                        "220 hello\r\n"};
    // A code that happens to be the one due is no mutation: take the next one.
    std::string code;
    do {
        code = kSmtp[rng.Below(10)];
    } while (code.compare(0, 3, std::to_string(reply.smtpCode)) == 0 && code[3] == ' ');
    return code;
}

// A 1 MiB line: after the status line of a multi-line reply, else as the rest of the
// status line itself.
std::string WithHugeLine(const Reply &reply) {
    const std::string huge(kHugeLineBytes, 'x');
    const size_t first = FirstLineLength(reply.intended);
    if (reply.multiLine) {
        std::string out = reply.intended;
        out.insert(first, huge + "\r\n");
        return out;
    }
    const std::string status = reply.smtpCode != 0 ? reply.intended.substr(0, 4) : "+OK ";
    return status + huge + "\r\n" + reply.intended.substr(first);
}

// The line the endless reply repeats, and what is sent before it.
void EndlessParts(const Reply &reply, std::string *head, std::string *line) {
    if (reply.smtpCode != 0) {
        *head = std::to_string(reply.smtpCode) + "-endless reply\r\n";
        *line = std::to_string(reply.smtpCode) + "-and on and on and on\r\n";
        return;
    }
    std::string bytes = reply.intended;
    if (reply.multiLine && bytes.size() >= 3) bytes.resize(bytes.size() - 3);  // no ".\r\n"
    *head = bytes;
    *line = "endless line of a reply that does not stop\r\n";
}

}  // namespace

std::vector<Piece> MutateReply(const CasePlan &plan, int index, const Reply &reply,
                               char *lineEnds) {
    const bool hits = plan.mutation == Mutation::kHostileMime
                          ? reply.command.rfind("RETR", 0) == 0
                          : index == plan.target && plan.mutation != Mutation::kNone;
    std::string bytes = reply.intended;
    if (!hits) return {Data(bytes)};
    Rng rng(plan.detailSeed ^ static_cast<uint64_t>(index));
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    const size_t cut = size > 1 ? 1 + rng.Below(size - 1) : 0;
    switch (plan.mutation) {
    case Mutation::kBitFlip: {
        const uint32_t flips = 1 + rng.Below(4);
        for (uint32_t i = 0; i < flips && size > 0; ++i) {
            bytes[rng.Below(size)] ^= static_cast<char>(1u << rng.Below(8));
        }
        return {Data(bytes)};
    }
    case Mutation::kTruncateClose:
        return {Data(bytes.substr(0, cut)), Terminal(Piece::kFin, 20)};
    case Mutation::kTruncateSilent:
        return {Data(bytes.substr(0, cut)), Terminal(Piece::kHold)};
    case Mutation::kResetBefore:
        return {Terminal(Piece::kReset)};
    case Mutation::kResetMiddle:
        return {Data(bytes.substr(0, cut)), Terminal(Piece::kReset, static_cast<int>(rng.Below(50)))};
    case Mutation::kResetAfter:
        return {Data(bytes), Terminal(Piece::kReset, static_cast<int>(rng.Below(50)))};
    case Mutation::kCloseAfter:
        return {Data(bytes), Terminal(Piece::kFin)};
    case Mutation::kHugeLine:
        return {Data(WithHugeLine(reply))};
    case Mutation::kNul: {
        const uint32_t count = 1 + rng.Below(8);
        for (uint32_t i = 0; i < count; ++i) bytes.insert(rng.Below(static_cast<uint32_t>(bytes.size()) + 1), 1, '\0');
        return {Data(bytes)};
    }
    case Mutation::kCrOnly:
    case Mutation::kLfOnly:
        *lineEnds = plan.mutation == Mutation::kCrOnly ? '\r' : '\n';
        return {Data(ChangeLineEnds(bytes, *lineEnds))};
    case Mutation::kEndless: {
        std::string head, line;
        EndlessParts(reply, &head, &line);
        return {Data(head), Piece{Piece::kEndless, line, 0}};
    }
    case Mutation::kSlow: {
        const size_t step = 1 + rng.Below(3);
        const int pause = rng.Chance(50) ? 1 + static_cast<int>(rng.Below(10)) : 50 + static_cast<int>(rng.Below(100));
        std::vector<Piece> pieces;
        size_t at = 0;
        for (; at < bytes.size() && at < kSlowBytes; at += step) pieces.push_back(Data(bytes.substr(at, step), pause));
        if (at < bytes.size()) pieces.push_back(Data(bytes.substr(at), pause));
        return pieces;
    }
    case Mutation::kDuplicate:
        // In one write: a copy still on its way when the client sends its next command
        // could not be told from that command's reply by any client.
        return {Data(bytes + bytes)};
    case Mutation::kWrongCode:
        return {Data(WrongCode(reply, rng))};
    case Mutation::kSplit: {
        std::vector<Piece> pieces;
        for (size_t at = 0; at < bytes.size();) {
            const size_t step = 1 + rng.Below(static_cast<uint32_t>(bytes.size() / 2 + 1));
            pieces.push_back(Data(bytes.substr(at, step), static_cast<int>(rng.Below(20))));
            at += step;
        }
        return pieces;
    }
    case Mutation::kExtraLine:
        return {Data(bytes + (reply.smtpCode != 0 ? "250 extra\r\n" : ".\r\n"))};
    case Mutation::kHostileMime:
        return {Data(bytes)};  // the server has put the hostile message in already
    case Mutation::kTlsCloseNotify:
        return {Data(bytes.substr(0, cut)), Terminal(Piece::kCloseNotify, 10), Terminal(Piece::kHold)};
    case Mutation::kNone:
    case Mutation::kCount:
        break;
    }
    return {Data(bytes)};
}

// ---- Messages ----------------------------------------------------------------------

namespace {

std::string Base64Lines(const std::string &bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t a = static_cast<uint8_t>(bytes[i]);
        const uint32_t b = i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) : 0;
        const uint32_t c = i + 2 < bytes.size() ? static_cast<uint8_t>(bytes[i + 2]) : 0;
        const uint32_t n = a << 16 | b << 8 | c;
        line += kAlphabet[n >> 18];
        line += kAlphabet[(n >> 12) & 63];
        line += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        line += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
        if (line.size() == 76) {
            out += line + "\r\n";
            line.clear();
        }
    }
    if (!line.empty()) out += line + "\r\n";
    return out;
}

const char *const kHeaders =
    "From: Sender <sender@mutate.test>\r\n"
    "To: Receiver <rcpt@mutate.test>\r\n"
    "Date: Tue, 1 Dec 2026 10:00:00 +0000\r\n";

std::string Part(const std::string &name, const std::string &body) {
    return "Content-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment; filename=\"" + name + "\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + body;
}

}  // namespace

std::string AttachmentBytes() {
    std::string bytes;
    uint32_t state = 20261201u;
    for (int i = 0; i < kAttachmentBytes; ++i) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 23);
    }
    return bytes;
}

std::string StandardMessage() {
    // 3 * 1023 + 1 characters ending in '.': the download reader hands it out in pieces,
    // and only a real line start may end the message.
    const std::string longLine = std::string(3 * 1023, 'L') + ".";
    return std::string(kHeaders) + "Subject: " + kSubjectMarker + "\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"zem-mutate-boundary\"\r\n\r\n"
           "--zem-mutate-boundary\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
           "First line.\r\n"
           ".A line that starts with a dot.\r\n" +
           longLine + "\r\n"
           "Last line.\r\n"
           "--zem-mutate-boundary\r\n" +
           Part(kAttachmentName, Base64Lines(AttachmentBytes())) +
           "--zem-mutate-boundary--\r\n";
}

std::string SecondMessage() {
    return std::string(kHeaders) + "Subject: second\r\n\r\nA short second message.\r\n";
}

std::string Stuffed(const std::string &message) {
    std::string out;
    size_t start = 0;
    while (start < message.size()) {
        size_t end = message.find("\r\n", start);
        end = end == std::string::npos ? message.size() : end + 2;
        if (message[start] == '.') out += '.';
        out.append(message, start, end - start);
        start = end;
    }
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    return out + ".\r\n";
}

std::string HostileMessage(int kind, uint64_t seed, const std::string &escapeDir) {
    const std::string tag = std::to_string(seed);
    const std::string mixed = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n";
    std::string m = std::string(kHeaders) + "Subject: hostile " + std::to_string(kind) + "\r\n";
    switch (kind) {
    case 0: {  // more parts than the bound
        m += mixed + "\r\n";
        for (int i = 0; i < kMaxSavedParts + 200; ++i) {
            m += "--B\r\n" + Part(std::string("p") + std::to_string(i) + ".bin", "QUJD\r\n");
        }
        return m + "--B--\r\n";
    }
    case 1: {  // names that try to leave the directory
        const std::string names[] = {
            "../escape-" + tag + "-a.bin", "../../escape-" + tag + "-b.bin",
            escapeDir + "/escape-" + tag + "-c.bin", "..", ".", "", "sub/dir/escape.bin",
            // "../escape-<seed>-d.bin" as an encoded word (RFC 2047)
            "=?utf-8?q?=2E=2E=2Fescape-" + tag + "-d.bin?=",
            "..\\..\\escape-" + tag + "-e.bin", std::string(300, 'n') + ".bin",
            "name\twith\ttabs", "CON", "a\"quote.bin"};
        m += mixed + "\r\n";
        for (const std::string &name : names) m += "--B\r\n" + Part(name, "QUJD\r\n");
        // RFC 2231 parameter continuation and a name in the Content-Type only.
        m += "--B\r\nContent-Type: application/octet-stream; name=\"../escape-" + tag +
             "-f.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n";
        m += "--B\r\nContent-Disposition: attachment; filename*=utf-8''..%2F..%2Fescape-" + tag +
             "-g.bin\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n";
        return m + "--B--\r\n";
    }
    case 2: {  // deep nesting
        constexpr int kDepth = 300;
        m += "MIME-Version: 1.0\r\n";
        for (int i = 0; i < kDepth; ++i) {
            m += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                 std::to_string(i) + "\r\n";
        }
        m += Part("deep.bin", "QUJD\r\n");
        for (int i = kDepth - 1; i >= 0; --i) m += "--b" + std::to_string(i) + "--\r\n";
        return m;
    }
    case 3:  // boundary games: a 200-character boundary, an empty one, no end line
        return m + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" +
               std::string(200, 'q') + "\"\r\n\r\n--" + std::string(200, 'q') + "\r\n" +
               "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n" + Part("empty.bin", "QUJD\r\n--\r\n") +
               "--" + std::string(200, 'q') + "\r\n" + Part("open.bin", "QUJD\r\n--B\r\nQUJD\r\n");
    case 4: {  // huge headers: a 200 KB line, then a header folded 10,000 times
        m += "X-Long: " + std::string(200000, 'h') + "\r\nX-Folded: start\r\n";
        for (int i = 0; i < 10000; ++i) m += " fold\r\n";
        return m + mixed + "\r\n--B\r\n" + Part("after-headers.bin", "QUJD\r\n") + "--B--\r\n";
    }
    case 5:  // broken encodings: base64 with junk, quoted-printable escapes, uuencode
        return m + mixed + "\r\n--B\r\n" + Part("junk.bin", "QU*JD=QUJD\r\n====\r\n!!!!\r\n") +
               "--B\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n"
               "Content-Disposition: attachment; filename=\"qp.txt\"\r\n\r\n=ZZ=4\r\n=\r\n=0D=0A.=\r\n"
               "--B\r\nContent-Type: text/plain\r\n\r\nbegin 644 ../escape-" + tag + "-uu.bin\r\n#86)C\r\n`\r\nend\r\n"
               "--B--\r\n";
    case 6:  // control characters in names and CR-only lines in part headers
        return m + mixed + "\r\n--B\r\nContent-Type: application/octet-stream\rContent-Disposition: "
               "attachment; filename=\"cr\ronly.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"
               "--B\r\n" + Part(std::string("nul\0name.bin", 12), "QUJD\r\n") +
               "--B\r\n" + Part("\x01\x7f\xff.bin", "QUJD\r\n") + "--B--\r\n";
    default: {  // the same name a hundred times, and the message file's own name
        m += mixed + "\r\n";
        for (int i = 0; i < 100; ++i) m += "--B\r\n" + Part(i % 2 ? "same.bin" : "message.txt", "QUJD\r\n");
        return m + "--B--\r\n";
    }
    }
}

}  // namespace zemmut
