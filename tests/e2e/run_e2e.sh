#!/usr/bin/env bash
# The real Corvane, started from a copy of the built application folder under Xvfb and
# driven with xdotool as a person would: the calculator with a wages case, the bench tab
# back after a page is open, the login against the fake online service, the forum with and
# without a reachable service, closing the desk, and the upgrade icon against a loopback web
# server holding a newer, signed version of the desk's package.
#
# Then the calculator at the desk's own size of 800 x 600 (every page, the pictures' bar, the
# lists, readable results, every way of putting text into an amount field), and the start-up
# files a person may find missing or damaged.
#
# Usage: run_e2e.sh <built app folder> <fake online service program> <output folder>
#                   <selection owner program> <web folder program>
# Every step leaves a screenshot NN-step.png in the run's output folder (printed at the
# end, kept on failure; the last passing run is kept as <output folder>/last).
# Every wait polls the condition it then asserts, with a ceiling of seconds.
set -euo pipefail

BUILT_APP=${1:?built app folder}
FAKE_ONLINE=${2:?fake online service program}
OUT_BASE=${3:?output folder}
SELECTION_OWNER=${4:?selection owner program}
WEB_FOLDER=${5:?web folder program}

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
SELECTION_PID=""

cleanup() {
  for pid in $CORVANE_PID $SERVICE_PID $WEB_PID $SELECTION_PID $SILENT_PID $XVFB_PID; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $CORVANE_PID $SERVICE_PID $WEB_PID $SELECTION_PID $SILENT_PID $XVFB_PID; do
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

# The wages case of 10000 in the first month, 1500 and 3000 of deductions: what the calculator
# wrote into its result fields, read from its trace.
wages_shown() {  # who computed
  local expected
  for expected in "[ynssde] = 500" "[shuilv] = 3" "[sskcsu] = 0" "[ljynse] = 15" "[bqyjse] = 15"; do
    grep -qxF -- "Reckoner: $expected" <(sed 's/^.*\(Reckoner: \)/\1/' "$TRACE") ||
      fail "$1 did not show $expected"
  done
}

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

# The desktop's opener: writes down the address it is given. A page it is given (in place
# of a signed-in address) it reads as a browser would: the address the page forwards to is
# written down, and the page's name apart.
cat >"$WORK/bin/xdg-open" <<EOF
#!/bin/sh
if [ -f "\$1" ]; then
  printf '%s\n' "\$1" >> "$OUT/pages.txt"
  sed -n 's/.*http-equiv="refresh" content="0; url=\([^"]*\)".*/\1/p' "\$1" | sed 's/&amp;/\&/g' >> "$OUT/opened.txt"
else
  printf '%s\n' "\$1" >> "$OUT/opened.txt"
fi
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
start_desk() {  # run [application folder [file answering message boxes]]
  local run=$1 app=${2:-$APP} modal=${3:-}
  (cd "$WORK/cwd" && if [ -n "$modal" ]; then export CORVANE_MODAL_LOG="$modal"; fi && exec "$app/Corvane") \
    >"$OUT/corvane-$run.out" 2>&1 &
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
# The browser was given a page readable by this user only, not the token.
PAGE=$(head -n1 "$OUT/pages.txt")
grep -q token "$OUT/pages.txt" && fail "a token was on the browser's command line"
[ "$(stat -c '%a %u' "$PAGE")" = "600 $(id -u)" ] || fail "the forwarding page $PAGE is not private"
shot "forum-opened"

# Without the service the forum says why it cannot open, as an error.
kill "$SERVICE_PID"
wait "$SERVICE_PID" || true
SERVICE_PID=""
click $((DX + 398)) $((DY + 127))
BOX=$(timeout 60 xdotool search --sync --onlyvisible --name '^错误$' | head -n1) || fail "the forum said nothing"
shot "forum-unreachable"
logged_failure() { grep -qF "令牌登录失败：" "$APP"/Log/LOG*.log 2>/dev/null; }
wait_for 30 logged_failure || fail "the message was not the token login's failure"
xdotool windowfocus --sync "$BOX"
xdotool key Return
error_closed() { ! xdotool search --onlyvisible --name '^错误$' >/dev/null; }
wait_for 60 error_closed || fail "the error box stayed open"
box_closed() { ! xdotool search --onlyvisible --name '^提示$' >/dev/null; }
[ "$(wc -l <"$OUT/opened.txt")" -eq 1 ] || fail "a page was opened without the service"
shot "message-closed"

# After the login dialog, the forum and a message box, the close icon still ends the desk.
wait_for 60 close_desk || fail "the close icon did not end the desk"
wait "$CORVANE_PID" && code=0 || code=$?
CORVANE_PID=""
[ "$code" -eq 0 ] || fail "the desk ended with $code"
[ -e "$PAGE" ] && fail "the forwarding page outlived the desk"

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
wages_shown "the calculator"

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
"$WEB_FOLDER" "$WORK/www" >"$OUT/web.log" 2>&1 &
WEB_PID=$!
wait_for 60 has_line "$OUT/web.log" "PORT " || fail "the update server did not start"
WEB_PORT=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$OUT/web.log" | head -n1)
[ -n "$WEB_PORT" ] || fail "the update server named no port"
PACKAGE_URL="http://127.0.0.1:$WEB_PORT/desk/Corvane.zip"
printf '[upgrade]\r\nurl=%s\r\nver=1.0.1\r\n' "$PACKAGE_URL" >"$WORK/package/Upgrade.txt"
printf 'Corvane 1.0.1\r\n' >"$WORK/package/UpgradeNote.txt"
(cd "$WORK/package" && python3 -m zipfile -c "$WORK/www/desk/Corvane.zip" Upgrade.txt UpgradeNote.txt) ||
  fail "the package could not be packed"
# The server description names the package's SHA-256 and is signed: that digest is what binds
# the package to the site's key, so the package carries no signature of its own here.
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

served() { grep -cxF "GET /desk/$1 200" "$OUT/web.log" 2>/dev/null || true; }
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
# digest checked against the signed description, and the archive unpacked into the program
# folder; the dialog then closes.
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
grep -q "GET /desk/Corvane.zip.sig " "$OUT/web.log" && fail "a signature the signed description makes needless was asked for"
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
  "$WEB_FOLDER" --silent >"$OUT/silent.port" 2>&1 &
  SILENT_PID=$!
  wait_for 30 has_line "$OUT/silent.port" "PORT " || fail "the silent server did not start"
  local silent
  silent=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$OUT/silent.port" | head -n1)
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

# ---- run 6: the calculator at the desk's own size of 800 x 600 -------------------------

# The calculator window's top left corner in the desk window, and the places in it: page
# picture i of the bar, the bar's arrows, the form panel's rows (one every 28 pixels, the
# fields at x 220) with the field buttons right of them, the right-hand lists.
CALC_X=4
CALC_Y=43
CALC_W=792
picture_x() { echo $((DX + CALC_X + 10 + $1 * 118 + 59)); }
PICTURE_Y=0
row_y() { echo $((DY + CALC_Y + 103 + $1 * 28)); }
FIELD_X=0
BUTTON_X=0

# The selected page picture shows a blue underline.
selected() {
  local r g b
  read -r r g b < <(pixel "$1" $((DY + CALC_Y + 62)))
  [ -n "${b:-}" ] && [ "$b" -gt 150 ] && [ "$r" -lt 90 ]
}
choose_page() {  # x of the picture
  click "$1" "$PICTURE_Y"
  wait_for 30 selected "$1" || fail "the page picture at $1 was not selected"
}

# The contrast (as WCAG measures it) between the commonest colour of a screen rectangle and
# the colour that stands out most from it.
contrast_in() {  # x y w h
  import -display "$DISPLAY" -window root png:- 2>/dev/null |
    convert png:- -crop "$3x$4+$1+$2" +repage -depth 8 txt:- 2>/dev/null |
    python3 -c '
import collections, re, sys
px = [tuple(map(int, m.groups())) for m in (re.match(r"\S+ \((\d+),(\d+),(\d+)", l) for l in sys.stdin) if m]
def lum(c):
    f = lambda v: v / 255 / 12.92 if v / 255 <= 0.03928 else ((v / 255 + 0.055) / 1.055) ** 2.4
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2])
bg = collections.Counter(px).most_common(1)[0][0]
print("%.2f" % max((max(lum(p), lum(bg)) + 0.05) / (min(lum(p), lum(bg)) + 0.05) for p in px))'
}
# Whether the calculator's part of the screen shows the form's own green anywhere.
shows_green() {
  import -display "$DISPLAY" -window root png:- 2>/dev/null |
    convert png:- -crop "${CALC_W}x528+$((DX + CALC_X))+$((DY + CALC_Y))" +repage -unique-colors -depth 8 txt:- 2>/dev/null |
    grep -qi '#1CEC49'
}

# The value the calculator last wrote into a field, and computing with a field's button.
written() { sed -n "s/^.*Reckoner: \[$1\] = //p" "$TRACE" | tail -n1; }
writes() { grep -c "Reckoner: \[$1\] = " "$TRACE" || true; }
more_writes() { [ "$(writes "$1")" -gt "$2" ]; }
compute() {  # button row, field written last
  local before
  before=$(writes "$2")
  click "$BUTTON_X" "$(row_y "$1")"
  wait_for 30 more_writes "$2" "$before" || fail "the calculator wrote no $2"
}

# Empties a field as a person does, without selecting its text (a selection would be the
# desk's to paste with the middle button).
empty_field() {  # row
  click "$FIELD_X" "$(row_y "$1")"
  xdotool key --clearmodifiers End
  xdotool key --clearmodifiers --repeat 20 BackSpace
}
# Puts text into the field at the given row, which has the focus (a second click on it
# could make a double-click, which selects its text and so takes the selection), after what
# it holds, one way or another.
put_text() {  # way row text
  xdotool key --clearmodifiers End
  case "$1" in
    typed) LC_ALL=C.UTF-8 xdotool type --delay 30 "$3" ;;
    ctrl+v | shift+Insert | middle)
      # Another program holds the text; the one that held the last text goes only once the
      # new one owns it, so that there is always an owner and never a lost one.
      local previous=$SELECTION_PID
      SELECTIONS=$((SELECTIONS + 1))
      "$SELECTION_OWNER" "$3" >"$OUT/selection-$SELECTIONS.out" 2>&1 &
      SELECTION_PID=$!
      wait_for 30 has_line "$OUT/selection-$SELECTIONS.out" READY || fail "the selection owner did not start"
      if [ -n "$previous" ]; then
        kill "$previous"
        wait "$previous" 2>/dev/null || true
      fi
      # A move over the field first: the desk's notion of the time is then past the new
      # owner's, as it is when a person reaches for the keyboard or the mouse.
      xdotool mousemove "$FIELD_X" $(($(row_y "$2") + 1)) mousemove "$FIELD_X" "$(row_y "$2")"
      if [ "$1" = middle ]; then
        xdotool click 2
      else
        xdotool key --clearmodifiers "$1"
      fi
      ;;
  esac
}
SELECTIONS=0
# Ends the last selection owner, if any.
drop_selection() {
  [ -n "$SELECTION_PID" ] || return 0
  kill "$SELECTION_PID"
  wait "$SELECTION_PID" 2>/dev/null || true
  SELECTION_PID=""
}

# Full-width digits, the full-width point and comma on keys of their own, as a Chinese
# keyboard in full-width mode gives them: typed as any other key (xdotool would otherwise
# remap a spare key for each of them while typing, which a busy desk can read too late).
python3 - <<'PY' || fail "the full-width keys could not be mapped"
import ctypes
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x.XOpenDisplay(None))
if not display:
    raise SystemExit(1)
keysym = (ctypes.c_ulong * 1)()
for i, code in enumerate([0x100FF10 + d for d in range(10)] + [0x100FF0E, 0x100FF0C]):
    keysym[0] = code
    x.XChangeKeyboardMapping(display, 240 + i, 1, keysym, 1)
x.XSync(display, 0)
x.XCloseDisplay(display)
PY

start_desk 6
TRACE="$OUT/corvane-6.out"
PICTURE_Y=$((DY + CALC_Y + 35))
FIELD_X=$((DX + CALC_X + 10 + 280))
BUTTON_X=$((DX + CALC_X + 10 + 410))
click $((DX + 68)) $((DY + 127))
wait_for 60 calculator_shows || fail "the calculator icon showed no calculator"

# Every page: chosen by its picture, shown without the form's green. The last picture lies
# past the window's edge: the bar's arrow brings it in, whole.
for i in 0 1 2 3 4 5; do
  choose_page "$(picture_x $i)"
  shows_green && fail "page $i shows the form's green"
  shot "calculator-page-$i"
done
click $((DX + CALC_X + CALC_W - 8)) "$PICTURE_Y"
YINHUA_X=$((DX + CALC_X + CALC_W - 10 - 59))
choose_page "$YINHUA_X"
shows_green && fail "the stamp duty page shows the form's green"
shot "calculator-stamp-duty"
click "$FIELD_X" "$(row_y 1)"
xdotool type --delay 20 1000000
compute 3 yhsje0
[ "$(written yhsje0)" = 300 ] || fail "stamp duty of 1,000,000 was $(written yhsje0), not 300"
click $((DX + CALC_X + 8)) "$PICTURE_Y"
choose_page "$(picture_x 1)"

# The bonus page: the question list shows whole, its last character opens the answer.
click $((DX + CALC_X + CALC_W - 185 + 10 + 126)) $((DY + CALC_Y + 98 + 22 + 6))
VIEWER=$(timeout 30 xdotool search --sync --onlyvisible --name '^年终奖可以单独计税吗？$' | head -n1) ||
  fail "the question's link was not whole"
shot "question-opened"
xdotool windowfocus --sync "$VIEWER"
xdotool key Return
viewer_closed() { ! xdotool search --onlyvisible --name '^年终奖可以单独计税吗？$' >/dev/null; }
wait_for 30 viewer_closed || fail "the viewer stayed open"

# A result reads: its text stands out at least 4.5:1 from its field.
empty_field 0
xdotool type --delay 20 36000
compute 4 shjjje
[ "$(written jjynse)" = 1080 ] || fail "the bonus tax of 36,000 was $(written jjynse), not 1080"
shot "bonus-computed"
ratio=$(contrast_in $((DX + CALC_X + 10 + 223)) $(($(row_y 4) - 7)) 115 15)
python3 -c "import sys; sys.exit(0 if $ratio >= 4.5 else 1)" || fail "the result's contrast is $ratio:1"

# One input rule, whichever way the text comes: typed key by key, pasted with Ctrl+V or
# Shift+Insert, or with the middle button. Full-width digits and thousands separators are
# the number meant; a second point and letters are refused (typed: that key; pasted: the
# whole text). The bonus tax tells what the field held.
for way in typed ctrl+v shift+Insert middle; do
  while IFS='|' read -r what before text typed_tax pasted_tax; do
    expected=$pasted_tax
    [ "$way" = typed ] && expected=$typed_tax
    empty_field 0
    [ -n "$before" ] && xdotool type --delay 20 "$before"
    put_text "$way" 0 "$text"
    compute 4 shjjje
    [ "$(written jjynse)" = "$expected" ] ||
      fail "$what, $way: the bonus tax was $(written jjynse), not $expected"
  done <<'CASES'
full-width digits||３６０００|1080|1080
thousands separators||36,000|1080|1080
a second point|36000|.5.|3390.05|1080
letters||abc 36,000|1080|0
CASES
  shot "input-$way"
done

# The month count takes 1 to 12: typed, "13" stops at 1; pasted at once, it is refused and
# the 2 typed after it makes 2 (with 13 the deduction would be 65,000).
choose_page "$(picture_x 0)"
click "$FIELD_X" "$(row_y 1)"
xdotool type --delay 20 100000
for way in typed ctrl+v shift+Insert middle; do
  empty_field 0
  put_text "$way" 0 13
  expected=90000
  if [ "$way" = typed ]; then
    expected=95000
  else
    xdotool type --delay 20 2
  fi
  compute 12 bqyjse
  [ "$(written ynssde)" = "$expected" ] || fail "month 13, $way: the taxable income was $(written ynssde), not $expected"
done
drop_selection
shot "months"

wait_for 60 close_desk || fail "the close icon did not end the desk after the calculator"
wait "$CORVANE_PID" && code=0 || code=$?
CORVANE_PID=""
[ "$code" -eq 0 ] || fail "the desk ended with $code after the calculator"

# ---- run 8: the keyboard alone, from the desk ------------------------------------------

# No mouse: Tab from where the start leaves the keyboard to the calculator's icon, Enter opens
# its page, Tab through the wages page typing the amounts, Enter on 计算 computes, and Tab on
# round to the bench's tab, whose Enter brings the bench back. The skin's focus mark shows
# where the keyboard is (#2A5A97: the frame's blue, which inside the frame only the mark uses).

# The pixels of the focus mark in a rectangle of the desk window.
mark_pixels() {  # x y w h
  import -display "$DISPLAY" -window root png:- 2>/dev/null |
    convert png:- -crop "$3x$4+$((DX + $1))+$((DY + $2))" +repage -depth 8 txt:- 2>/dev/null | grep -ci '#2A5A97' || true
}
marked() { [ "$(mark_pixels "$@")" -ge 100 ]; }
# What shows where the keyboard is, as one text, from one picture of the screen: inside the
# frame, where the focus colours lie (the skin's mark, the calculator's mark on its page
# pictures and links, the border of a field with the keyboard), and the 计算 button, whose
# focus frame is the style's own. Carets blink: they are left out.
FOCUS_PNG="$WORK/focus.png"
focus_picture() { import -display "$DISPLAY" -window root "$FOCUS_PNG" 2>/dev/null; }
crop_sum() {  # x y w h, in the desk window
  convert "$FOCUS_PNG" -crop "$3x$4+$((DX + $1))+$((DY + $2))" +repage -depth 8 rgb:- 2>/dev/null | md5sum | cut -c1-32
}
focus_colours_sum() {
  convert "$FOCUS_PNG" -crop "$((DW - 4))x596+$((DX + 2))+$((DY + 2))" +repage \
    -fill '#000001' -opaque white -fill white -opaque '#2A5A97' -opaque '#184080' -opaque '#4A78B5' \
    -fill black +opaque white -depth 8 gray:- 2>/dev/null | md5sum | cut -c1-32
}
focus_state() {
  focus_picture || return 1
  echo "$(focus_colours_sum) $(crop_sum 383 469 75 25)"
}
focus_moved() { [ "$(focus_state)" != "$1" ]; }
# The calculator's field of the row has the keyboard: its left edge in the skin's focus blue.
field_focused() {  # row
  [ "$(pixel $((DX + CALC_X + 225)) "$(row_y "$1")")" = "74 120 181" ]
}
# The 计算 button shows the keyboard's frame: it differs from its picture without it.
calculate_focused() {
  focus_picture && [ "$(crop_sum 383 469 75 25)" != "$CALCULATE_PLAIN" ]
}
# Presses Tab until the condition holds, each time waiting until the keyboard has moved (as
# far as the screen shows it), at most limit times.
tab_until() {  # limit condition...
  local limit=$1 state
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    state=$(focus_state)
    xdotool key --clearmodifiers Tab
    wait_for 10 focus_moved "$state" || true
  done
  "$@"
}

start_desk 8
TRACE="$OUT/corvane-8.out"
CALC_X=4
CALC_Y=43
# The pointer rests outside the desk: nothing shows a hover.
xdotool mousemove 0 0

# The start leaves the keyboard on the bench's page: one Tab puts it on the calculator's icon.
xdotool key --clearmodifiers Tab
wait_for 30 marked 34 94 68 86 || fail "the first Tab did not put the focus mark on the calculator's icon"
shot "keyboard-calculator-icon"
xdotool key --clearmodifiers Return
wait_for 60 calculator_shows || fail "Enter on the calculator's icon showed no calculator"
focus_picture
CALCULATE_PLAIN=$(crop_sum 383 469 75 25)
shot "keyboard-calculator"

# Wages of 10000 in the first month, as the mouse run enters them.
for entry in "1 10000" "3 1500" "4 3000"; do
  read -r row amount <<<"$entry"
  tab_until 30 field_focused "$row" || fail "Tab did not reach the calculator's field in row $row"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$amount"
done
shot "keyboard-wages-filled"
tab_until 30 calculate_focused || fail "Tab did not reach 计算"
shot "keyboard-calculate-focused"
xdotool key --clearmodifiers Return
wait_for 60 has_line "$TRACE" "Reckoner: [bqyjse] = " || fail "Enter on 计算 computed nothing"
shot "keyboard-wages-computed"
wages_shown "the keyboard's wages case"

# On round through the window's controls to the bench's tab; Enter on it brings the bench back,
# with the keyboard on its first icon.
tab_until 60 marked 30 18 110 25 || fail "Tab did not reach the bench's tab"
shot "keyboard-bench-tab"
xdotool key --clearmodifiers Return
wait_for 60 bench_shows || fail "Enter on the bench's tab did not bring the bench back"
wait_for 30 marked 34 94 68 86 || fail "the bench came back without the keyboard on its first icon"
shot "keyboard-bench-again"

# Back over the two tabs to the title band's last icon, the close icon: Enter ends the desk.
xdotool key --clearmodifiers shift+Tab shift+Tab shift+Tab
close_marked() { [ "$(mark_pixels 772 2 24 16)" -ge 60 ]; }
wait_for 30 close_marked || fail "Shift+Tab did not reach the close icon"
shot "keyboard-close-icon"
xdotool key --clearmodifiers Return
wait_for 30 gone "$CORVANE_PID" || fail "Enter on the close icon did not end the desk"
wait "$CORVANE_PID" && code=0 || code=$?
CORVANE_PID=""
[ "$code" -eq 0 ] || fail "the desk ended with $code after the keyboard run"

# ---- run 7: start-up files missing or damaged ------------------------------------------

# Each is said once, in Chinese, naming the file (answered through CORVANE_MODAL_LOG). No
# Config folder or system settings that cannot be read end the start with 1; otherwise
# the desk comes up with what it has (without its settings, untitled).
startup_case() {  # what, how to spoil the folder, the file named, the message's end, ends (1) or the title
  local what=$1 spoil=$2 file=$3 said=$4 ends=$5
  local folder="$WORK/startup"
  rm -rf "$folder"
  cp -a "$APP" "$folder"
  rm -rf "$folder/Log"
  (cd "$folder" && eval "$spoil")
  local log="$OUT/modal-$what.log"
  (cd "$WORK/cwd" && CORVANE_MODAL_LOG="$log" exec "$folder/Corvane") >"$OUT/corvane-$what.out" 2>&1 &
  CORVANE_PID=$!
  local line
  line=$(printf '提示\t文件(%s)%s' "$folder/$file" "$said")
  wait_for 60 has_line "$log" "$line" || fail "$what: no message $line"
  if [ "$ends" = 1 ]; then
    wait_for 30 gone "$CORVANE_PID" || fail "$what: the desk did not end"
    wait "$CORVANE_PID" && code=0 || code=$?
    [ "$code" -eq 1 ] || fail "$what: the start ended with $code, not 1"
  else
    local window
    window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$CORVANE_PID" | head -n1) || fail "$what: no desk"
    local name
    name=$(LC_ALL=C.UTF-8 xdotool getwindowname "$window")
    [ "$name" = "$ends" ] || fail "$what: the desk is titled $name"
    shot "startup-$what"
    kill "$CORVANE_PID"
    wait "$CORVANE_PID" || true
  fi
  CORVANE_PID=""
  [ "$(wc -l <"$log")" -eq 1 ] || fail "$what: $(wc -l <"$log") messages"
  grep -q 'XML error' "$log" && fail "$what: the parser's words were shown"
  return 0
}
startup_case settings-cut 'head -c 60 Config/SysConfig.Xml >x && mv x Config/SysConfig.Xml' \
  Config/SysConfig.Xml '格式错误!' 1
startup_case no-config 'rm -rf Config' Config/ '不存在！' 1
startup_case no-settings 'rm Config/SysConfig.Xml' Config/SysConfig.Xml '不存在！' ''
startup_case boot-cut 'head -c 80 Config/boot.xml >x && mv x Config/boot.xml' Config/boot.xml '格式错误!' "$TITLE"
startup_case data-cut 'head -c 3000 Plugins/Zazevu/SysData.xml >x && mv x Plugins/Zazevu/SysData.xml' \
  Plugins/Zazevu/SysData.xml '格式错误!' "$TITLE"
startup_case no-data 'rm Plugins/Zazevu/SysData.xml' Plugins/Zazevu/SysData.xml '不存在！' "$TITLE"

# Without the calculator's library the desk starts with nothing said, the bench in front with
# its icons; the calculator's icon says the library is missing, naming it, and the bench stays.
FOLDER="$WORK/no-calculator"
cp -a "$APP" "$FOLDER"
rm -rf "$FOLDER/Log" "$FOLDER/Plugins/Zazevu/Reckoner.so"
LOG="$OUT/modal-no-calculator.log"
start_desk no-calculator "$FOLDER" "$LOG"
shot "no-calculator"
[ -s "$LOG" ] && fail "without the calculator the start said: $(cat "$LOG")"
click $((DX + 68)) $((DY + 127))
wait_for 30 has_line "$LOG" "文件($FOLDER/Plugins/Zazevu/Reckoner.so)不存在" ||
  fail "the calculator's icon did not say its library is missing: $(cat "$LOG" 2>/dev/null)"
shot "no-calculator-said"
[ "$(wc -l <"$LOG")" -eq 1 ] || fail "without the calculator: $(wc -l <"$LOG") messages"
bench_shows || fail "the bench went away after the calculator's icon"
wait_for 60 close_desk || fail "the close icon did not end the desk without the calculator"
wait "$CORVANE_PID" || true
CORVANE_PID=""

PASSED=1
echo "e2e: passed; screenshots in $OUT_BASE/last"
