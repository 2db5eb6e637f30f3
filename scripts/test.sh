#!/usr/bin/env bash
# Builds zem and runs its whole test suite (unit tests and the end-to-end tests against
# local SMTP and POP3 servers on 127.0.0.1). On Debian it first installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."

# libgmime-3.0-dev and postfix judge the mail zem composes and saves (tests/judges/,
# tests/support/postfix.*), maildrop's reformime reads their MIME tree, man renders the
# manual pages and bash-completion runs the completion in the tool's tests.
packages=(cmake ninja-build g++ libgtest-dev libssl-dev openssl python3 python3-aiosmtpd dovecot-core dovecot-pop3d dovecot-imapd
          pkgconf libgmime-3.0-dev postfix maildrop man-db bash-completion)
# libidn-dev: the stringprep tables of SASLprep (RFC 4013) for the SCRAM log-in.
packages+=(libidn-dev)
# python3-dkim: dkimpy checks that a DKIM-signed prepared message keeps its signature.
packages+=(python3-dkim)
# dante-server and tinyproxy: the proxy tests start their own on loopback ports.
packages+=(dante-server tinyproxy)
if command -v apt-get >/dev/null 2>&1; then
  missing=()
  for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    # "No configuration": Postfix installs without a main.cf and no system Postfix starts.
    echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
    # A policy-rc.d for the install keeps the proxies' system services from starting
    # (invoke-rc.d(8): 101, action forbidden); one already in place stays as it is.
    no_start=""
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      no_start=/usr/sbin/policy-rc.d
      printf '#!/bin/sh\nexit 101\n' | $sudo tee "$no_start" >/dev/null && $sudo chmod 755 "$no_start"
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
    [ -z "$no_start" ] || $sudo rm -f "$no_start"
  fi
fi

build=${ZEM_BUILD_DIR:-build}
# ZEM_CMAKE_ARGS adds options, e.g. "-DZEM_SANITIZE=ON" for the sanitizer build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_BUILD_TESTS=ON ${ZEM_CMAKE_ARGS:-}
ninja -C "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
