#!/usr/bin/env bash
# The real Corvane, started from a copy of the built application folder under Xvfb and
# driven with xdotool as a person would: the calculator with a wages case, the bench tab
# back after a page is open, the login against the fake online service, the forum with and
# without a reachable service, closing the desk, and the upgrade icon against a loopback web
# server holding a newer, signed version of the desk's package.
#
# Usage: run_e2e.sh <built app folder> <fake online service program> <output folder>
# Every step leaves a screenshot NN-step.png in the run's output folder (printed at the
# end, kept on failure; the last passing run is kept as <output folder>/last).
# Every wait polls the condition it then asserts, with a ceiling of seconds.
set -euo pipefail

BUILT_APP=${1:?built app folder}
FAKE_ONLINE=${2:?fake online service program}
OUT_BASE=${3:?output folder}

for tool in Xvfb xdotool import convert python3 openssl; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

mkdir -p "$OUT_BASE"
OUT=$(mktemp -d "$OUT_BASE/run.XXXXXX")
# Screenshots and logs go to the run's output folder; the application folder, certificates
# and current folder to its work/ folder, kept with them when the run fails.
WORK="$OUT/work"
mkdir -m 700 "$WORK"
RUNTIME="$WORK/runtime"
mkdir -m 700 "$RUNTIME"
APP="$WORK/app"
STEP=0
XVFB_PID=""
SERVICE_PID=""
CORVANE_PID=""
WEB_PID=""
SILENT_PID=""

cleanup() {
  for pid in $CORVANE_PID $SERVICE_PID $WEB_PID $SILENT_PID $XVFB_PID; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $CORVANE_PID $SERVICE_PID $WEB_PID $SILENT_PID $XVFB_PID; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$RUNTIME"
  if [ "${PASSED:-0}" = 1 ]; then
    rm -rf "$WORK" "$OUT_BASE/last"
    mv "$OUT" "$OUT_BASE/last" 2>/dev/null || true
  else
    echo "e2e: application folder in $WORK" >&2
  fi
}
trap cleanup EXIT

shot() {
  STEP=$((STEP + 1))
  import -display "$DISPLAY" -window root "$OUT/$(printf '%02d' "$STEP")-$1.png" 2>/dev/null || true
}

fail() {
  echo "e2e: FAIL: $*" >&2
  if [ -n "$SERVICE_PID" ] && ! kill -0 "$SERVICE_PID" 2>/dev/null; then echo "e2e: the fake service has ended" >&2; fi
  [ -n "${DISPLAY:-}" ] && shot "failure"
  echo "e2e: screenshots and logs in $OUT" >&2
  exit 1
}

# Polls the command until it succeeds, for at most the given number of seconds.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}

has_line() { [ -f "$1" ] && grep -qF -- "$2" "$1"; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# The colour of one screen pixel as "R G B".
pixel() {
  import -display "$DISPLAY" -window root png:- 2>/dev/null |
    convert png:- -crop "1x1+$1+$2" +repage -depth 8 txt:- 2>/dev/null |
    sed -n 's/^[0-9]*,[0-9]*: (\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}
# The blue calculator icon on the bench shows (blue well above red).
bench_shows() {
  local r g b
  read -r r g b < <(pixel $((DX + 57)) $((DY + 143)))
  [ -n "${b:-}" ] && [ "$b" -gt $((r + 40)) ]
}
calculator_shows() { ! bench_shows; }

click() { xdotool mousemove "$1" "$2" click 1; }

# ---- the application folder, the online service, the screen ---------------------------

mkdir -p "$APP" "$WORK/bin" "$WORK/cwd"
for entry in "$BUILT_APP"/*; do
  case "$(basename "$entry")" in
    Log | LKLOG | Download | CMakeFiles | cmake_install.cmake) ;;
    *) cp -a "$entry" "$APP/" ;;
  esac
done

start_service() {
  mkdir -p "$WORK/certs"
  "$FAKE_ONLINE" "$WORK/certs/" >"$OUT/service.log" 2>&1 &
  SERVICE_PID=$!
  wait_for 60 has_line "$OUT/service.log" READY || fail "the fake online service did not start"
}
start_service
{
  echo "[Hosts]"
  grep -E '^(SSO|API|Assistant|Service|Forum|Portal)=' "$OUT/service.log"
  echo
  echo "[Network]"
  grep -E '^(CAFile|ConnectTo)=' "$OUT/service.log"
} >"$APP/Config/Webrelay.ini"

# The desktop's opener: writes down the address it is given.
cat >"$WORK/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >> "$OUT/opened.txt"
EOF
chmod 755 "$WORK/bin/xdg-open"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -br -noreset 3>"$OUT/display" 2>"$OUT/xvfb.log" &
XVFB_PID=$!
wait_for 60 grep -q '[0-9]' "$OUT/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$OUT/display")"
export XDG_RUNTIME_DIR="$RUNTIME"
export QT_QPA_PLATFORM=xcb
# No session bus here: without an address libdbus would fork a bus launcher from the threaded
# desk, which can hang the child in the sanitizer build's allocator.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-session-bus"
export QT_LOGGING_RULES="corvane.trace.debug=true"
export PATH="$WORK/bin:$PATH"
unset CORVANE_MODAL_LOG

TITLE=$(iconv -f GB18030 -t UTF-8 "$APP/Config/SysConfig.Xml" | sed -n 's:.*<app_title>\(.*\)</app_title>.*:\1:p')
[ -n "$TITLE" ] || fail "no app_title in the settings"

# The WM_NAME of each visible window of a process, read in a UTF-8 locale.
window_names() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    printf '%s; ' "$(LC_ALL=C.UTF-8 xprop -id "$w" WM_NAME 2>&1)"
  done
}

# Starts the desk from a folder other than the program folder and waits for its start-up
# scripts; DX, DY: the desk window's top left corner on the screen, DW its width.
start_desk() {
  local run=$1
  (cd "$WORK/cwd" && exec "$APP/Corvane") >"$OUT/corvane-$run.out" 2>&1 &
  CORVANE_PID=$!
  wait_for 180 has_line "$OUT/corvane-$run.out" "Upgrade.lua: start-up list ran" ||
    fail "the desk did not run its start-up scripts"
  DESK=$(timeout 60 xdotool search --sync --onlyvisible --name "^$TITLE\$" | head -n1) ||
    fail "no desk window titled $TITLE; the program's windows: $(window_names "$CORVANE_PID")"
  # Window managers and tools that read the older WM_NAME get the same title, whatever the
  # locale the desk was started in (read back here in a UTF-8 one).
  local wm_name
  wm_name=$(LC_ALL=C.UTF-8 xprop -id "$DESK" WM_NAME)
  case "$wm_name" in
    "WM_NAME(COMPOUND_TEXT) = \"$TITLE\"" | "WM_NAME(UTF8_STRING) = \"$TITLE\"") ;;
    *) fail "the desk window's WM_NAME does not read back as its title $TITLE: $wm_name" ;;
  esac
  eval "$(xdotool getwindowgeometry --shell "$DESK")"
  DX=$X
  DY=$Y
  DW=$WIDTH
  xdotool windowfocus --sync "$DESK"
  wait_for 60 bench_shows || fail "the bench does not show"
}

# Clicks the desk's close icon and waits a moment for the program to end; a click that
# comes while a dialog's modal loop is still unwinding is lost, so the caller polls this.
close_desk() {
  click $((DX + DW - 17)) $((DY + 10))
  wait_for 2 gone "$CORVANE_PID"
}

# ---- run 1: login, forum with and without the service --------------------------------

start_desk 1

# The login icon opens the login dialog; the account goes to the fake service.
click $((DX + 178)) $((DY + 127))
LOGIN=$(timeout 60 xdotool search --sync --onlyvisible --name '^登录$' | head -n1) || fail "no login dialog"
xdotool windowfocus --sync "$LOGIN"
shot "login-dialog"
xdotool type --delay 20 alice
xdotool key Tab
xdotool type --delay 20 s3cret
shot "login-typed"
# The 登录 button, near the dialog's bottom right.
eval "$(xdotool getwindowgeometry --shell "$LOGIN")"
click $((X + 237)) $((Y + 202))
login_closed() { ! xdotool search --onlyvisible --name '^登录$' >/dev/null; }
wait_for 60 login_closed || fail "the login dialog stayed open"
has_line "$OUT/service.log" "REQ sso.larkspan.test" || fail "the login never reached the sign-on host"
xdotool search --onlyvisible --name '^提示$' >/dev/null && fail "the login showed a message"
shot "logged-in"

# The forum opens in the browser, signed in.
click $((DX + 398)) $((DY + 127))
wait_for 60 has_line "$OUT/opened.txt" "https://sso.larkspan.test/sso/ssoTokenLoginService?userName=alice&token=" ||
  fail "the forum was not opened signed in"
shot "forum-opened"

# Without the service the forum says why it cannot open.
kill "$SERVICE_PID"
wait "$SERVICE_PID" || true
SERVICE_PID=""
click $((DX + 398)) $((DY + 127))
BOX=$(timeout 60 xdotool search --sync --onlyvisible --name '^提示$' | head -n1) || fail "the forum said nothing"
shot "forum-unreachable"
logged_failure() { grep -qF "令牌登录失败：" "$APP"/Log/LOG*.log 2>/dev/null; }
wait_for 30 logged_failure || fail "the message was not the token login's failure"
xdotool windowfocus --sync "$BOX"
xdotool key Return
box_closed() { ! xdotool search --onlyvisible --name '^提示$' >/dev/null; }
wait_for 60 box_closed || fail "the message box stayed open"
[ "$(wc -l <"$OUT/opened.txt")" -eq 1 ] || fail "a page was opened without the service"
shot "message-closed"

# After the login dialog, the forum and a message box, the close icon still ends the desk.
wait_for 60 close_desk || fail "the close icon did not end the desk"
wait "$CORVANE_PID" && code=0 || code=$?
CORVANE_PID=""
[ "$code" -eq 0 ] || fail "the desk ended with $code"

# ---- run 2: calculator, bench tab, closing -------------------------------------------

start_desk 2
shot "desk"

# The calculator icon brings the calculator's page to the front.
click $((DX + 68)) $((DY + 127))
wait_for 60 calculator_shows || fail "the calculator icon showed no calculator"
shot "calculator"

# Wages of 10000 in the first month: the form panel's rows start at (9, 116) of the desk
# window, one row every 28 pixels, the fields at x 220, the field buttons right of them.
BX=$((DX + 9))
BY=$((DY + 116))
field() {  # row text
  click $((BX + 260)) $((BY + $1 * 28 + 30))
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$2"
}
field 1 10000
field 3 1500
field 4 3000
shot "wages-filled"
click $((BX + 413)) $((BY + 12 * 28 + 29))
TRACE="$OUT/corvane-2.out"
wait_for 60 has_line "$TRACE" "Reckoner: [bqyjse] = " || fail "the calculator computed nothing"
shot "wages-computed"
for expected in "[ynssde] = 500" "[shuilv] = 3" "[sskcsu] = 0" "[ljynse] = 15" "[bqyjse] = 15"; do
  grep -qxF -- "Reckoner: $expected" <(sed 's/^.*\(Reckoner: \)/\1/' "$TRACE") ||
    fail "the calculator did not show $expected"
done

# The bench tab brings the bench back; the calculator keeps its page and its inputs.
click $((DX + 53)) $((DY + 30))
wait_for 60 bench_shows || fail "the bench tab did not bring the bench back"
shot "bench-again"
click $((DX + 68)) $((DY + 127))
wait_for 60 calculator_shows || fail "the calculator's page did not come back"
shot "calculator-again"
click $((DX + 53)) $((DY + 30))
wait_for 60 bench_shows || fail "the bench tab did not bring the bench back a second time"

# The close icon ends the program.
shot "before-closing"
wait_for 60 close_desk || fail "the close icon did not end the program"
wait "$CORVANE_PID" && code=0 || code=$?
CORVANE_PID=""
[ "$code" -eq 0 ] || fail "the program ended with $code"
shot "closed"

# ---- run 3: the upgrade icon against a newer version on a loopback web server ----------

# The update server: the server description "upgrade.zip" names version 1.0.1 and a change
# log; the desk's package Corvane.zip beside it is an archive that the plug-in unpacks into
# the program folder, signed with the sample folder's test key. The package carries the
# new upgrade description and a note of its own, so that the install shows in the folder.
SIGNING_KEY="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../upgrade/keys/package-signing.pem"
[ -f "$SIGNING_KEY" ] || fail "no package signing key at $SIGNING_KEY"
mkdir -p "$WORK/www/desk" "$WORK/package"
python3 -u -m http.server --bind 127.0.0.1 --directory "$WORK/www" 0 >"$OUT/web.out" 2>"$OUT/web.log" &
WEB_PID=$!
wait_for 60 has_line "$OUT/web.out" "Serving HTTP on 127.0.0.1 port " || fail "the update server did not start"
WEB_PORT=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$OUT/web.out" | head -n1)
[ -n "$WEB_PORT" ] || fail "the update server named no port"
PACKAGE_URL="http://127.0.0.1:$WEB_PORT/desk/Corvane.zip"
printf '[upgrade]\r\nurl=%s\r\nver=1.0.1\r\n' "$PACKAGE_URL" >"$WORK/package/Upgrade.txt"
printf 'Corvane 1.0.1\r\n' >"$WORK/package/UpgradeNote.txt"
(cd "$WORK/package" && python3 -m zipfile -c "$WORK/www/desk/Corvane.zip" Upgrade.txt UpgradeNote.txt) ||
  fail "the package could not be packed"
openssl pkeyutl -sign -inkey "$SIGNING_KEY" -rawin -in "$WORK/www/desk/Corvane.zip" \
  -out "$WORK/www/desk/Corvane.zip.sig" || fail "the package could not be signed"
# The server description names the package's SHA-256 and is signed with the same key.
PACKAGE_SHA256=$(sha256sum "$WORK/www/desk/Corvane.zip" | cut -d' ' -f1)
{
  printf '[upgrade]\r\nurl=%s\r\nver=1.0.1\r\nsha256=%s\r\n\r\n[changes]\r\nVER 1.0.1 BUILD 2\r\n' \
    "$PACKAGE_URL" "$PACKAGE_SHA256"
  printf '升级图标的端到端检查：新版本 1.0.1\r\n'
} | iconv -f UTF-8 -t GB18030 >"$WORK/www/desk/upgrade.zip"
openssl pkeyutl -sign -inkey "$SIGNING_KEY" -rawin -in "$WORK/www/desk/upgrade.zip" \
  -out "$WORK/www/desk/upgrade.zip.sig" || fail "the server description could not be signed"

# The program folder's own description names the server and the version now installed.
printf '[upgrade]\r\nurl=%s\r\nver=1.0.0\r\n' "$PACKAGE_URL" >"$APP/Upgrade.txt"
# The check needs the machine online (a network interface besides loopback, or this file);
# the loopback server is reached directly, never through a proxy.
printf '1' >"$WORK/netstate"
export CORVANE_NET_STATE="$WORK/netstate"
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

served() { grep -c "\"GET /desk/$1 HTTP/[0-9.]*\" 200 " "$OUT/web.log" 2>/dev/null || true; }
upgrade_dialog_shows() { xdotool search --onlyvisible --name '^升级提示$' >/dev/null; }
message_shows() { xdotool search --onlyvisible --name '^提示$' >/dev/null; }

start_desk 3

# The sample folder trusts no key: the icon says so, asks no server and offers nothing.
grep -q '^PublicKey=.' "$APP/Config/Upgrade.ini" && fail "the sample folder trusts a signing key"
click $((DX + 288)) $((DY + 127))
BOX=$(timeout 60 xdotool search --sync --onlyvisible --name '^提示$' | head -n1) ||
  fail "the check without a key said nothing"
shot "upgrade-no-key"
[ "$(served upgrade.zip)" -eq 0 ] || fail "the check without a key asked the server"
upgrade_dialog_shows && fail "the check without a key offered an upgrade"
xdotool windowfocus --sync "$BOX"
xdotool key Return
wait_for 60 box_closed || fail "the message box stayed open"

# The site sets its key (the test key's public half) in its copy of the settings.
PUBLIC_KEY=$(openssl pkey -in "$SIGNING_KEY" -pubout | sed -n 2p)
[ -n "$PUBLIC_KEY" ] || fail "no public half of the signing key"
printf '[Signature]\r\nPublicKey=%s\r\n' "$PUBLIC_KEY" >"$APP/Config/Upgrade.ini"

# The icon checks the version: the server's is newer, so the upgrade dialog shows its change log.
click $((DX + 288)) $((DY + 127))
UPGRADE=$(timeout 60 xdotool search --sync --onlyvisible --name '^升级提示$' | head -n1) ||
  fail "the upgrade icon showed no upgrade dialog"
[ "$(served upgrade.zip)" -ge 1 ] || fail "the server description was never fetched"
shot "upgrade-dialog"

# The 升级 button, left of 取消 at the dialog's bottom right: the package is downloaded, its
# signature checked, and the archive unpacked into the program folder; the dialog then closes.
eval "$(xdotool getwindowgeometry --shell "$UPGRADE")"
click $((X + 268)) $((Y + 204))
shot "upgrade-clicked"
upgrade_ended() { ! upgrade_dialog_shows || message_shows; }
wait_for 120 upgrade_ended || fail "the upgrade did not end"
message_shows && fail "the upgrade failed with a message"
shot "upgrade-installed"
[ -f "$APP/UpgradeNote.txt" ] && grep -qF "Corvane 1.0.1" "$APP/UpgradeNote.txt" ||
  fail "the package was not unpacked into the program folder"
grep -qx $'ver=1.0.1\r' "$APP/Upgrade.txt" || fail "the program folder's description was not replaced"
[ "$(served Corvane.zip)" -ge 1 ] || fail "the package was never downloaded"
[ "$(served Corvane.zip.sig)" -ge 1 ] || fail "the package's signature was never fetched"
[ ! -e "$APP/Download/Corvane.zip" ] || fail "the unpacked package was left in Download/"
gone "$CORVANE_PID" && fail "the desk ended during the upgrade"

# A second check finds the installed version current: a message, no upgrade dialog.
checks=$(served upgrade.zip)
click $((DX + 288)) $((DY + 127))
BOX=$(timeout 60 xdotool search --sync --onlyvisible --name '^提示$' | head -n1) ||
  fail "the second check said nothing"
shot "upgrade-current"
[ "$(served upgrade.zip)" -gt "$checks" ] || fail "the second check did not ask the server"
upgrade_dialog_shows && fail "the second check offered the upgrade again"
xdotool windowfocus --sync "$BOX"
xdotool key Return
wait_for 60 box_closed || fail "the message box stayed open"

wait_for 60 close_desk || fail "the close icon did not end the desk after the upgrade"
wait "$CORVANE_PID" && code=0 || code=$?
CORVANE_PID=""
[ "$code" -eq 0 ] || fail "the desk ended with $code after the upgrade"
shot "upgrade-closed"

# ---- run 4: a check held by a silent server, closing the desk, a double click -----------
# (its own block: the desk's jobs end with it; a second click on 检查升级 while a check runs
# does nothing)
held_check_run() {
  # A server that takes connections and never answers.
  python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
print(s.getsockname()[1], flush=True)
held = []
while True:
    c, _ = s.accept(); held.append(c)
' >"$OUT/silent.port" 2>/dev/null &
  SILENT_PID=$!
  wait_for 30 grep -q '[0-9]' "$OUT/silent.port" || fail "the silent server did not start"
  local silent
  silent=$(head -n1 "$OUT/silent.port")
  printf '[upgrade]\r\nurl=http://127.0.0.1:%s/desk/Corvane.zip\r\nver=1.0.0\r\n' "$silent" >"$APP/Upgrade.txt"

  start_desk 4
  click $((DX + 288)) $((DY + 127))
  click $((DX + 288)) $((DY + 127))
  held() { [ "$(ss -Htn state established "( dport = :$silent )" | wc -l)" -ge 1 ]; }
  wait_for 30 held || fail "the check never reached the silent server"
  shot "check-held"
  # Closing the desk while the check waits: the process is gone within a second.
  click $((DX + DW - 17)) $((DY + 10))
  local closed
  closed=$(date +%s%N)
  wait_for 5 gone "$CORVANE_PID" || fail "the desk did not end while a check was held"
  local took=$(( ($(date +%s%N) - closed) / 1000000 ))
  [ "$took" -le 1000 ] || fail "the desk took ${took} ms to end while a check was held"
  wait "$CORVANE_PID" && code=0 || code=$?
  CORVANE_PID=""
  [ "$code" -eq 0 ] || fail "the desk ended with $code while a check was held"
  kill "$SILENT_PID" 2>/dev/null || true

  # The lock went with it: the desk starts again. A double click on 检查升级 with no server
  # at all says so once.
  printf '[upgrade]\r\nurl=http://127.0.0.1:1/desk/Corvane.zip\r\nver=1.0.0\r\n' >"$APP/Upgrade.txt"
  start_desk 5
  click $((DX + 288)) $((DY + 127))
  click $((DX + 288)) $((DY + 127))
  BOX=$(timeout 60 xdotool search --sync --onlyvisible --name '^提示$' | head -n1) || fail "the check said nothing"
  shot "check-failed-once"
  xdotool windowfocus --sync "$BOX"
  xdotool key Return
  wait_for 60 box_closed || fail "the message box stayed open"
  wait_for 3 message_shows && fail "a double click on 检查升级 said it twice"
  wait_for 60 close_desk || fail "the close icon did not end the desk"
  CORVANE_PID=""
}
held_check_run

PASSED=1
echo "e2e: passed; screenshots in $OUT_BASE/last"
