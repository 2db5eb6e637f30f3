// The bodies of the fuzz targets: each takes one input and aborts (after a line on
// standard error) when a property fails. The libFuzzer entry points call them, and the
// replay test runs the seed corpora and the saved crash inputs through them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zem::fuzz {

using Body = int (*)(const uint8_t *data, size_t size);

struct Target {
    const char *name;  // also the folder name of its corpus
    Body body;
};

int DecodeBuffer(const uint8_t *data, size_t size);
int EncodeBuffer(const uint8_t *data, size_t size);
int QuoteBuffer(const uint8_t *data, size_t size);
int VerifyFormat(const uint8_t *data, size_t size);
int ExtractText(const uint8_t *data, size_t size);
int ExtractLine(const uint8_t *data, size_t size);
int IncomingDecoder(const uint8_t *data, size_t size);
int SmtpConversation(const uint8_t *data, size_t size);
int Pop3Conversation(const uint8_t *data, size_t size);
int LineAssembler(const uint8_t *data, size_t size);
int TlsTransport(const uint8_t *data, size_t size);
int CapabilityListings(const uint8_t *data, size_t size);
int ImapResponses(const uint8_t *data, size_t size);
int ScramMessages(const uint8_t *data, size_t size);
int Pop3Listing(const uint8_t *data, size_t size);
int AddressLists(const uint8_t *data, size_t size);

// Every target, in the order the fuzz script runs them.
extern const Target kTargets[];
extern const int kTargetCount;

}  // namespace zem::fuzz
