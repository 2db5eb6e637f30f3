// Codec throughput on large inputs: base64 encode and decode, quoted-printable escaping
// (zemQuoteBuffer and the outgoing line assembler), MD5. Arguments after Google
// Benchmark's own flags: BINARY TEXT, the files the other programs read too, as made
// by "bench_codecs --write BINARY TEXT MIB"; without them, inputs of 64 MiB are made.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/md5.h"
#include "codec/quoted.h"
#include "smtp/message.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "zem.h"

namespace {

size_t gInputBytes = size_t{64} << 20;
const char *gBinaryPath = nullptr;
const char *gTextPath = nullptr;

std::string ReadWhole(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Random bytes: the attachment case.
const std::string &Binary() {
    static const std::string data = [] {
        if (gBinaryPath != nullptr) return ReadWhole(gBinaryPath);
        std::string bytes(gInputBytes, '\0');
        std::mt19937_64 random(1);
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            uint64_t word = random();
            for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
        }
        return bytes;
    }();
    return data;
}

// Latin-1 text with LF line ends every 72 characters, one in ten characters 8-bit and
// one '=' in a hundred: the quoted-printable case. No NUL, so it is also a C string.
const std::string &Text() {
    static const std::string data = [] {
        if (gTextPath != nullptr) return ReadWhole(gTextPath);
        std::string text(gInputBytes, ' ');
        std::mt19937 random(2);
        for (size_t i = 0; i < text.size(); ++i) {
            uint32_t r = random() % 100;
            if (i % 73 == 72) {
                text[i] = '\n';
            } else if (r < 10) {
                text[i] = static_cast<char>(0xC0 + random() % 64);
            } else if (r == 10) {
                text[i] = '=';
            } else if (r < 25) {
                text[i] = ' ';
            } else {
                text[i] = static_cast<char>('a' + random() % 26);
            }
        }
        return text;
    }();
    return data;
}

const std::string &Encoded() {
    static const std::string data = [] {
        const std::string &source = Binary();
        std::string out(source.size() / 57 * 78 + 90, '\0');
        int32_t n = zemEncodeBuffer(source.data(), out.data(), static_cast<int32_t>(source.size()));
        out.resize(static_cast<size_t>(n));
        return out;
    }();
    return data;
}

void BM_zemEncodeBuffer(benchmark::State &state) {
    const std::string &source = Binary();
    std::vector<char> out(source.size() / 57 * 78 + 90);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            zemEncodeBuffer(source.data(), out.data(), static_cast<int32_t>(source.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_zemDecodeBuffer(benchmark::State &state) {
    const std::string &source = Encoded();
    std::vector<char> out(source.size() / 4 * 3 + 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            zemDecodeBuffer(source.data(), out.data(), static_cast<int32_t>(source.size())));
    }
    // Decoded bytes, as the other programs' figures count them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Binary().size()));
}

void BM_zemQuoteBuffer(benchmark::State &state) {
    const std::string &source = Text();
    std::vector<char> out(source.size() * 3 + 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            zemQuoteBuffer(source.c_str(), out.data(), static_cast<int32_t>(out.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

// The line assembler as the text streaming runs it: body format 1 (quoted-printable),
// text from memory, one line per call until the text is exhausted.
void BM_AssembleLine(benchmark::State &state) {
    const std::string &source = Text();
    zemAttach(1);
    zem::Channel &channel = *zem::ChannelAt(0);
    int64_t lines = 0;
    for (auto _ : state) {
        channel.options.bodyFormat = zem::BodyFormat::kQuoted;
        channel.send->textCursor = source.c_str();
        channel.send->textFromMemory = 1;
        zem::GetMsgChar(channel, 1);
        channel.send->pendingChar = 0;
        while (zem::AssembleLine(channel, channel.conn.lineBuffer) >= 0) ++lines;
    }
    benchmark::DoNotOptimize(lines);
    zemRelease();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

// Feeds `source` to `decode` one line (through its LF) at a time, as a download does.
template <typename Decode>
void FeedLines(const std::string &source, Decode decode) {
    const char *at = source.data();
    const char *end = at + source.size();
    while (at < end) {
        const void *feed = std::memchr(at, '\n', static_cast<size_t>(end - at));
        const char *next = feed != nullptr ? static_cast<const char *>(feed) + 1 : end;
        decode(at, static_cast<int32_t>(next - at));
        at = next;
    }
}

// The download's base64 stream decoder, fed the 76-character lines of zemEncodeBuffer.
void BM_Base64StreamDecode(benchmark::State &state) {
    const std::string &source = Encoded();
    std::vector<char> out(4096);
    for (auto _ : state) {
        zem::Base64Stream stream;
        zem::Base64StreamStart(stream);
        FeedLines(source, [&](const char *line, int32_t length) {
            benchmark::DoNotOptimize(zem::Base64StreamDecode(stream, line, length, out.data()));
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Binary().size()));
}

// The download's quoted-printable line decoder, fed zemQuoteBuffer's output cut into
// lines of 76 characters with soft breaks.
void BM_DecodeQuotedBodyLine(benchmark::State &state) {
    static const std::string source = [] {
        const std::string &text = Text();
        std::vector<char> quoted(text.size() * 3 + 4);
        const int32_t length = zemQuoteBuffer(text.c_str(), quoted.data(), static_cast<int32_t>(quoted.size()));
        std::string lines;
        for (int32_t at = 0; at < length; at += 75) {
            int32_t take = length - at < 75 ? length - at : 75;
            while (take > 2 && (quoted[at + take - 1] == '=' || quoted[at + take - 2] == '=')) --take;
            lines.append(quoted.data() + at, static_cast<size_t>(take));
            lines += "=\r\n";
            at -= 75 - take;
        }
        return lines;
    }();
    std::vector<char> out(4096);
    for (auto _ : state) {
        FeedLines(source, [&](const char *line, int32_t length) {
            bool hardBreak = false;
            benchmark::DoNotOptimize(zem::DecodeQuotedBodyLine(line, length, out.data(), &hardBreak));
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_Md5(benchmark::State &state) {
    const std::string &source = Binary();
    unsigned char digest[16];
    for (auto _ : state) {
        zem::Md5Context context;
        zem::Md5Init(&context);
        zem::Md5Update(&context, source.data(), static_cast<uint32_t>(source.size()));
        zem::Md5Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

}  // namespace

BENCHMARK(BM_zemEncodeBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zemDecodeBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zemQuoteBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssembleLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64StreamDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeQuotedBodyLine)->Unit(benchmark::kMillisecond);

bool WriteWhole(const char *path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

int main(int argc, char **argv) {
    if (argc == 5 && std::string(argv[1]) == "--write") {
        gInputBytes = static_cast<size_t>(std::stoul(argv[4])) << 20;
        return WriteWhole(argv[2], Binary()) && WriteWhole(argv[3], Text()) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (argc == 3) {
        gBinaryPath = argv[1];
        gTextPath = argv[2];
    }
    // The inputs are made before the clock runs.
    Binary();
    Text();
    Encoded();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
