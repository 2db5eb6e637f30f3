# Starts the SMTP test server and Dovecot on 127.0.0.1 for the demo and the install check:
# sourced by scripts/demo.sh and scripts/check-install.sh. The SMTP server delivers into the
# Maildir that Dovecot serves. Dovecot gets the configuration of the POP3 tests
# (tests/servers/dovecot.conf.in, filled in the same way as tests/support/dovecot.cpp does).
#
#   zem_servers_start DIR   starts both in the new scratch directory DIR and sets
#                           ZEM_SMTP_PORT, ZEM_POP3_PORT, ZEM_POP3_USER, ZEM_PASSWORD_FILE
#   zem_servers_stop        stops what zem_servers_start started and removes DIR
#
# As root, Dovecot's mail processes run as nobody (Dovecot refuses root); as a normal user,
# Dovecot is started with sudo and the mail processes run as that user.

ZEM_SERVERS_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ZEM_PYTHON=/usr/bin/python3
ZEM_POP3_USER=zemuser
ZEM_SMTP_PID=""
ZEM_SERVERS_DIR=""
ZEM_SUDO=""
[ "$(id -u)" -eq 0 ] || ZEM_SUDO="sudo"

zem_free_port() {
  "$ZEM_PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

zem_port_accepts() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

zem_process_gone() {
  ! $ZEM_SUDO kill -0 "$1" 2>/dev/null
}

# Waits up to 10 s for `test COMMAND...` to succeed.
zem_wait_for() {
  local attempt
  for attempt in $(seq 1 200); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

zem_servers_start() {
  local dir=$1 uid gid
  ZEM_SERVERS_DIR=$dir
  if [ "$(id -u)" -eq 0 ]; then uid=65534; gid=65534; else uid=$(id -u); gid=$(id -g); fi
  mkdir -p "$dir"/run "$dir"/state "$dir"/home/Maildir/{new,cur,tmp} "$dir"/smtp-store
  chmod 755 "$dir"
  [ "$(id -u)" -ne 0 ] || chown -R "$uid:$gid" "$dir"/home

  # A fresh random password for this run, kept in a file only its owner (and Dovecot's
  # auth process, through the group) can read.
  umask 077
  head -c 12 /dev/urandom | base64 | tr -d '/+=\n' > "$dir"/password
  umask 022
  ZEM_PASSWORD_FILE=$dir/password
  printf '%s:{PLAIN}%s:%s:%s::%s/home\n' "$ZEM_POP3_USER" "$(cat "$ZEM_PASSWORD_FILE")" \
    "$uid" "$gid" "$dir" > "$dir"/passwd
  $ZEM_SUDO chown "root:dovecot" "$dir"/passwd
  $ZEM_SUDO chmod 640 "$dir"/passwd

  ZEM_POP3_PORT=$(zem_free_port)
  # The oauth2 passdb's file must exist for Dovecot's auth process to start; these servers
  # log in by password, so its introspection port is one where nothing listens.
  sed -e "s|@OAUTH_PORT@|$(zem_free_port)|g" \
    "$ZEM_SERVERS_ROOT"/tests/servers/dovecot-oauth2.conf.ext.in > "$dir"/dovecot-oauth2.conf.ext
  sed -e "s|@DIR@|$dir|g" -e "s|@PORT@|$ZEM_POP3_PORT|g" -e "s|@UID@|$uid|g" -e "s|@GID@|$gid|g" \
    "$ZEM_SERVERS_ROOT"/tests/servers/dovecot.conf.in > "$dir"/dovecot.conf
  $ZEM_SUDO /usr/sbin/dovecot -c "$dir"/dovecot.conf
  if ! zem_wait_for zem_port_accepts "$ZEM_POP3_PORT"; then
    echo "Dovecot did not start; its log:" >&2
    $ZEM_SUDO cat "$dir"/dovecot.log >&2 || true
    return 1
  fi

  "$ZEM_PYTHON" "$ZEM_SERVERS_ROOT"/tests/servers/smtp_server.py --store "$dir"/smtp-store \
    --port-file "$dir"/smtp-port --maildir "$dir"/home/Maildir >"$dir"/smtp.log 2>&1 &
  ZEM_SMTP_PID=$!
  if ! zem_wait_for test -s "$dir"/smtp-port; then
    echo "The SMTP server did not start; its log:" >&2
    cat "$dir"/smtp.log >&2
    return 1
  fi
  ZEM_SMTP_PORT=$(cat "$dir"/smtp-port)
  export ZEM_SMTP_PORT ZEM_POP3_PORT ZEM_POP3_USER ZEM_PASSWORD_FILE
}

zem_servers_stop() {
  if [ -n "$ZEM_SMTP_PID" ]; then
    kill "$ZEM_SMTP_PID" 2>/dev/null || true
    wait "$ZEM_SMTP_PID" 2>/dev/null || true
    ZEM_SMTP_PID=""
  fi
  [ -n "$ZEM_SERVERS_DIR" ] || return 0
  local pidfile=$ZEM_SERVERS_DIR/run/master.pid pid
  if $ZEM_SUDO test -s "$pidfile"; then
    pid=$($ZEM_SUDO cat "$pidfile")
    $ZEM_SUDO kill "$pid" 2>/dev/null || true
    zem_wait_for zem_process_gone "$pid" || true
  fi
  $ZEM_SUDO rm -rf "$ZEM_SERVERS_DIR"
  ZEM_SERVERS_DIR=""
}
