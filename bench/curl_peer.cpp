// libcurl as the peer of zem's benchmarks, through its C interface as an application
// would use it: one easy handle reused for a run of SMTP sends or POP3 RETRs on one
// connection, a multi handle driving many transfers from one thread with
// curl_multi_poll, and the memory of easy handles idle and connected. Prints one
// "RESULT key=value ..." line that bench/run.py reads, timed as zem_bench is: from the
// first connect to the end of the close.
//
//   curl_peer send --url smtp://127.0.0.1:PORT --file MESSAGE --count N [--ca CA] [--starttls]
//   curl_peer retr --url pop3://127.0.0.1:PORT --user U --password P --count N --dir DIR
//                  [--ca CA] [--starttls]
//   curl_peer multi-send|multi-retr ... --total N --parallel P
//   curl_peer memory --url pop3://127.0.0.1:PORT --user U --password P --handles N
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

using bench::Arg;
using bench::Args;
using bench::CpuSeconds;
using bench::Int;
using bench::ReadText;
using bench::StatusKiB;
using bench::WallSeconds;

// The message of one send, read from memory.
struct Upload {
    const std::string *message;
    size_t offset;
};

size_t ReadUpload(char *buffer, size_t size, size_t count, void *user) {
    auto *upload = static_cast<Upload *>(user);
    size_t left = upload->message->size() - upload->offset;
    size_t take = size * count < left ? size * count : left;
    std::memcpy(buffer, upload->message->data() + upload->offset, take);
    upload->offset += take;
    return take;
}

// The file a RETR is written to, as received (raw, with the dot-stuffing libcurl leaves).
size_t WriteFile(char *data, size_t size, size_t count, void *user) {
    return std::fwrite(data, size, count, static_cast<FILE *>(user));
}

size_t Discard(char *, size_t size, size_t count, void *) { return size * count; }

// The settings every handle of a run shares: the server, TLS (the CA file; STARTTLS /
// STLS required with --starttls, implicit TLS by the URL's scheme) and the account.
void Common(CURL *easy, const Args &args) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (args.count("--ca") != 0) curl_easy_setopt(easy, CURLOPT_CAINFO, Arg(args, "--ca").c_str());
    if (args.count("--starttls") != 0) curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (args.count("--user") != 0) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, Arg(args, "--user").c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, Arg(args, "--password").c_str());
    }
}

// One SMTP transaction's settings on a handle: the message from memory.
void SetSend(CURL *easy, const Args &args, Upload *upload, curl_slist *recipients) {
    curl_easy_setopt(easy, CURLOPT_URL, Arg(args, "--url").c_str());
    curl_easy_setopt(easy, CURLOPT_MAIL_FROM, "<sender@example.com>");
    curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(easy, CURLOPT_READDATA, upload);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload->message->size()));
    upload->offset = 0;
}

// One RETR's settings on a handle: message `number` into DIR/NUMBER.eml (or discarded).
FILE *SetRetr(CURL *easy, const Args &args, int number) {
    std::string url = Arg(args, "--url") + "/" + std::to_string(number);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    FILE *file = nullptr;
    if (args.count("--dir") != 0) {
        std::string path = Arg(args, "--dir") + "/" + std::to_string(number) + ".eml";
        file = std::fopen(path.c_str(), "wb");
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, file != nullptr ? WriteFile : Discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
    return file;
}

void Result(double wall, double cpu, int transfers) {
    std::printf("RESULT wall=%.6f cpu=%.6f transfers=%d\n", wall, cpu, transfers);
}

bool Failed(CURLcode rc, const char *what) {
    if (rc == CURLE_OK) return false;
    std::fprintf(stderr, "curl_peer: %s: %s\n", what, curl_easy_strerror(rc));
    return true;
}

// send / retr: one easy handle, reused, so every transfer after the first goes over the
// connection the first one opened.
int Easy(const Args &args, bool send) {
    std::string message = send ? ReadText(Arg(args, "--file")) : std::string();
    int count = Int(args, "--count", 1);
    curl_slist *recipients = curl_slist_append(nullptr, "<recipient@example.com>");
    double wall = WallSeconds(), cpu = CpuSeconds();
    CURL *easy = curl_easy_init();
    Common(easy, args);
    Upload upload{&message, 0};
    for (int i = 1; i <= count; ++i) {
        FILE *file = nullptr;
        if (send) {
            SetSend(easy, args, &upload, recipients);
        } else {
            file = SetRetr(easy, args, i);
        }
        CURLcode rc = curl_easy_perform(easy);
        if (file != nullptr) std::fclose(file);
        if (Failed(rc, send ? "send" : "retr")) return 1;
    }
    curl_easy_cleanup(easy);  // QUIT and the close
    Result(WallSeconds() - wall, CpuSeconds() - cpu, count);
    curl_slist_free_all(recipients);
    return 0;
}

// multi-send / multi-retr: --parallel easy handles in one multi handle, --total transfers
// shared out; a handle whose transfer ends takes the next one and goes over the
// connection the multi handle keeps for it.
int Multi(const Args &args, bool send) {
    std::string message = send ? ReadText(Arg(args, "--file")) : std::string();
    const int total = Int(args, "--total", 100);
    const int parallel = Int(args, "--parallel", 100);
    curl_slist *recipients = curl_slist_append(nullptr, "<recipient@example.com>");
    double wall = WallSeconds(), cpu = CpuSeconds();
    CURLM *multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(parallel));
    struct Slot {
        CURL *easy;
        Upload upload;
        FILE *file;
    };
    std::vector<Slot> slots(static_cast<size_t>(parallel));
    int started = 0, done = 0;
    auto startNext = [&](Slot &slot) {
        ++started;
        if (send) {
            SetSend(slot.easy, args, &slot.upload, recipients);
        } else {
            slot.file = SetRetr(slot.easy, args, started);
        }
        curl_multi_add_handle(multi, slot.easy);
    };
    for (Slot &slot : slots) {
        slot.easy = curl_easy_init();
        slot.upload = Upload{&message, 0};
        slot.file = nullptr;
        Common(slot.easy, args);
        curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
        if (started < total) startNext(slot);
    }
    int failures = 0;
    while (done < total) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Slot *slot = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&slot));
            if (Failed(msg->data.result, send ? "multi send" : "multi retr")) ++failures;
            curl_multi_remove_handle(multi, msg->easy_handle);
            if (slot->file != nullptr) std::fclose(slot->file);
            slot->file = nullptr;
            ++done;
            if (started < total) startNext(*slot);
        }
        if (done < total) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (Slot &slot : slots) curl_easy_cleanup(slot.easy);
    curl_multi_cleanup(multi);  // QUIT on every kept connection and the closes
    Result(WallSeconds() - wall, CpuSeconds() - cpu, total);
    curl_slist_free_all(recipients);
    return failures == 0 ? 0 : 1;
}

// memory: resident memory per easy handle after curl_easy_init (idle) and after each
// has connected and logged in (CURLOPT_CONNECT_ONLY: the connection stays open).
int Memory(const Args &args) {
    const int handles = Int(args, "--handles", 128);
    long base = StatusKiB("VmRSS");
    std::vector<CURL *> easy(static_cast<size_t>(handles));
    for (CURL *&handle : easy) {
        handle = curl_easy_init();
        Common(handle, args);
        curl_easy_setopt(handle, CURLOPT_URL, Arg(args, "--url").c_str());
        curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    }
    long idle = StatusKiB("VmRSS");
    for (CURL *handle : easy) {
        if (Failed(curl_easy_perform(handle), "connect")) return 1;
    }
    long connected = StatusKiB("VmRSS");
    std::printf("RESULT handles=%d rss_base_kib=%ld idle_kib_per_handle=%.2f connected_kib_per_handle=%.2f\n",
                handles, base, static_cast<double>(idle - base) / handles,
                static_cast<double>(connected - base) / handles);
    for (CURL *handle : easy) curl_easy_cleanup(handle);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: curl_peer send|retr|multi-send|multi-retr|memory --key value ...\n");
        return 2;
    }
    Args args = bench::ParseArgs(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string mode = argv[1];
    int rc = 2;
    if (mode == "send" || mode == "retr") rc = Easy(args, mode == "send");
    if (mode == "multi-send" || mode == "multi-retr") rc = Multi(args, mode == "multi-send");
    if (mode == "memory") rc = Memory(args);
    curl_global_cleanup();
    return rc;
}
