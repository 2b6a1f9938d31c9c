#!/usr/bin/env bash
# The API key in a real Secret Service, through the program's own keyring code:
# stored, read back by a new process, replaced and deleted in GNOME Keyring; and
# given up on, not waited for, when the keyring never answers. Each keyring runs
# in a private D-Bus session that this script starts and stops, with HOME and
# XDG_RUNTIME_DIR in a temporary folder, so it runs as root as well and never
# touches the keyring of whoever runs it.
#   secret_service_test.sh KEYRING_PROBE SILENT_SECRET_SERVICE
set -euo pipefail

probe=$(realpath "$1")
silent=$(realpath "$2")
here=$(realpath "$0")
key=ozmarel-test-key-5d1c07e2b9
password=unlock-word-81f3

passed=0
failed=0

# expect WHAT EXPECTED_OUTPUT COMMAND...: runs keyring_probe COMMAND... in a new
# process, which exits 1 exactly when a line says "failed:".
expect() {
  local what=$1 want=$2 got status=0 want_status=0
  shift 2
  got=$("$probe" "$@" 2>>"$work/probe.log") || status=$?
  [[ "$want" == *"failed: "* ]] && want_status=1
  if [ "$got" == "$want" ] && [ "$status" -eq "$want_status" ]; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    printf 'FAILED: %s\n  expected: %s (exit %s)\n  got:      %s (exit %s)\n' \
      "$what" "${want//$'\n'/ | }" "$want_status" "${got//$'\n'/ | }" "$status"
    cat "$work/probe.log"
    failed=$((failed + 1))
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# Waits, a bounded time, until the Secret Service's name has an owner on the bus:
# asking for it earlier would start a second, locked GNOME Keyring by D-Bus activation.
wait_for_secret_service() {
  local i
  for i in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' &&
      return 0
    sleep 0.1
  done
  echo "the Secret Service did not appear on the session bus" >&2
  return 1
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

inside_gnome_keyring() {
  printf '%s' "$password" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/gnome-keyring.log" 2>&1 &
  local daemon=$!
  wait_for_secret_service || { cat "$work/gnome-keyring.log" >&2; stop "$daemon"; return 1; }

  expect "a new keyring holds no key" "(none)" read
  expect "the key is stored" "ok" "store=$key"
  expect "a new process reads the key back" "$key" read
  if [ -s "$HOME/.local/share/keyrings/login.keyring" ] && ! grep -rqF "$key" "$HOME"; then
    echo "ok: the keyring's own file holds the key, and no file holds it in plain text"
    passed=$((passed + 1))
  else
    echo "FAILED: the key is in a plain file under HOME, or not in the keyring's file"
    failed=$((failed + 1))
  fi
  expect "a second key replaces the first" $'ok\nreplaced-key' store=replaced-key read
  expect "the key is deleted" "ok" delete
  expect "a new process finds no key" "(none)" read
  expect "deleting a key that is not there is no failure" "ok" delete
  stop "$daemon"
  finish
}

inside_silent_keyring() {
  "$silent" >"$work/silent.log" 2>&1 &
  local service=$!
  wait_for_secret_service || { cat "$work/silent.log" >&2; stop "$service"; return 1; }
  local late="failed: it has not answered an earlier request yet (it may be locked)"
  expect "a keyring that never answers is given up on, and not asked again meanwhile" \
    "ok"$'\n'"failed: it did not answer within 5 seconds (it may be locked)"$'\n'"$late"$'\n'"$late"$'\n'"$late" \
    available read store=x delete available
  stop "$service"
  finish
}

case "${3:-}" in
  --gnome-keyring) work=$4; inside_gnome_keyring; exit ;;
  --silent) work=$4; inside_silent_keyring; exit ;;
esac

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: install the packages scripts/dev lists" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for keyring in gnome-keyring silent; do
  echo "--- $keyring"
  mkdir -m 700 -p "$work/$keyring/home" "$work/$keyring/run"
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION \
    -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION -u KDE_SESSION_VERSION -u QTKEYCHAIN_BACKEND \
    -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
    HOME="$work/$keyring/home" XDG_RUNTIME_DIR="$work/$keyring/run" \
    timeout 120 dbus-run-session -- bash "$here" "$probe" "$silent" "--$keyring" "$work/$keyring" || status=1
done
exit "$status"
