// zem: the command-line front end of the library. A table of commands (send, sendmail,
// pop3, imap), each parsing its own options on top of the common ones (options.cpp). The tool
// uses only the public interface of zem.h.
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace {

struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *summary;
};

const Command kCommands[] = {
    {"send", zemcli::SendCommand, "send a message (zem send --help)"},
    {"sendmail", zemcli::SendmailCommand, "send a prepared message from standard input, as sendmail"},
    {"pop3", zemcli::Pop3Command, "work with a POP3 mailbox (zem pop3 --help)"},
    {"imap", zemcli::ImapCommand, "work with the mailboxes on an IMAP server (zem imap --help)"},
};

void PrintUsage(FILE *to) {
    fputs("Usage: zem COMMAND [OPTION]...\n\nCommands:\n", to);
    for (const Command &c : kCommands) fprintf(to, "  %-10s %s\n", c.name, c.summary);
    fputs("\n  zem --version              the versions of the tool and the library\n"
          "  zem --help                 this help\n\n"
          "Accounts are read from ~/.config/zem/config; see zem(1).\n",
          to);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return zemcli::kExitUsage;
    }
    const char *verb = argv[1];
    if (!strcmp(verb, "--help") || !strcmp(verb, "-h")) {
        PrintUsage(stdout);
        return zemcli::kExitOk;
    }
    if (!strcmp(verb, "--version") || !strcmp(verb, "-V")) {
        fputs(zemcli::VersionText().c_str(), stdout);
        return zemcli::kExitOk;
    }
    for (const Command &c : kCommands) {
        if (strcmp(verb, c.name) != 0) continue;
        // getopt names the command in its messages: "zem send: unrecognized option ...".
        std::string name = std::string("zem ") + c.name;
        argv[1] = name.data();
        return c.run(argc - 1, argv + 1);
    }
    return zemcli::Usage("zem", "unknown command");
}
