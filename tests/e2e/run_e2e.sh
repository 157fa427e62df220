#!/usr/bin/env bash
# The real Corvane, started from a copy of the built application folder under Xvfb and
# driven with xdotool as a person would: the calculator with a wages case, the bench tab
# back after a page is open, the login against the fake online service, the forum with and
# without a reachable service, and closing the desk.
#
# Usage: run_e2e.sh <built app folder> <fake online service program> <output folder>
# Every step leaves a screenshot NN-step.png in the run's output folder (printed at the
# end, kept on failure; the last passing run is kept as <output folder>/last).
# Every wait polls the condition it then asserts, with a ceiling of seconds.
set -euo pipefail

BUILT_APP=${1:?built app folder}
FAKE_ONLINE=${2:?fake online service program}
OUT_BASE=${3:?output folder}

for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

mkdir -p "$OUT_BASE"
OUT=$(mktemp -d "$OUT_BASE/run.XXXXXX")
# The application folder, certificates and current folder live in a private temporary
# folder; screenshots and logs go to the output folder.
WORK=$(mktemp -d)
RUNTIME="$WORK/runtime"
mkdir -m 700 "$RUNTIME"
APP="$WORK/app"
STEP=0
XVFB_PID=""
SERVICE_PID=""
CORVANE_PID=""

cleanup() {
  for pid in $CORVANE_PID $SERVICE_PID $XVFB_PID; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $CORVANE_PID $SERVICE_PID $XVFB_PID; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$RUNTIME"
  if [ "${PASSED:-0}" = 1 ]; then rm -rf "$WORK"; else echo "e2e: application folder in $WORK" >&2; fi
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
  wait_for 30 has_line "$OUT/service.log" READY || fail "the fake online service did not start"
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
wait_for 30 grep -q '[0-9]' "$OUT/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$OUT/display")"
export XDG_RUNTIME_DIR="$RUNTIME"
export QT_QPA_PLATFORM=xcb
export QT_LOGGING_RULES="corvane.trace.debug=true"
export PATH="$WORK/bin:$PATH"
unset CORVANE_MODAL_LOG

TITLE=$(iconv -f GB18030 -t UTF-8 "$APP/Config/SysConfig.Xml" | sed -n 's:.*<app_title>\(.*\)</app_title>.*:\1:p')
[ -n "$TITLE" ] || fail "no app_title in the settings"

# Starts the desk from a folder other than the program folder and waits for its start-up
# scripts; DX, DY: the desk window's top left corner on the screen, DW its width.
start_desk() {
  local run=$1
  (cd "$WORK/cwd" && exec "$APP/Corvane") >"$OUT/corvane-$run.out" 2>&1 &
  CORVANE_PID=$!
  wait_for 60 has_line "$OUT/corvane-$run.out" "Upgrade.lua: start-up list ran" ||
    fail "the desk did not run its start-up scripts"
  DESK=$(timeout 30 xdotool search --sync --onlyvisible --name "^$TITLE\$" | head -n1) ||
    fail "no desk window"
  eval "$(xdotool getwindowgeometry --shell "$DESK")"
  DX=$X
  DY=$Y
  DW=$WIDTH
  xdotool windowfocus --sync "$DESK"
  wait_for 20 bench_shows || fail "the bench does not show"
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
LOGIN=$(timeout 30 xdotool search --sync --onlyvisible --name '^登录$' | head -n1) || fail "no login dialog"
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
wait_for 30 login_closed || fail "the login dialog stayed open"
has_line "$OUT/service.log" "REQ sso.larkspan.test" || fail "the login never reached the sign-on host"
xdotool search --onlyvisible --name '^提示$' >/dev/null && fail "the login showed a message"
shot "logged-in"

# The forum opens in the browser, signed in.
click $((DX + 398)) $((DY + 127))
wait_for 30 has_line "$OUT/opened.txt" "https://sso.larkspan.test/sso/ssoTokenLoginService?userName=alice&token=" ||
  fail "the forum was not opened signed in"
shot "forum-opened"

# Without the service the forum says why it cannot open.
kill "$SERVICE_PID"
wait "$SERVICE_PID" || true
SERVICE_PID=""
click $((DX + 398)) $((DY + 127))
BOX=$(timeout 30 xdotool search --sync --onlyvisible --name '^提示$' | head -n1) || fail "the forum said nothing"
shot "forum-unreachable"
logged_failure() { grep -qF "令牌登录失败：" "$APP"/Log/LOG*.log 2>/dev/null; }
wait_for 10 logged_failure || fail "the message was not the token login's failure"
xdotool windowfocus --sync "$BOX"
xdotool key Return
box_closed() { ! xdotool search --onlyvisible --name '^提示$' >/dev/null; }
wait_for 20 box_closed || fail "the message box stayed open"
[ "$(wc -l <"$OUT/opened.txt")" -eq 1 ] || fail "a page was opened without the service"
shot "message-closed"

# After the login dialog, the forum and a message box, the close icon still ends the desk.
wait_for 20 close_desk || fail "the close icon did not end the desk"
wait "$CORVANE_PID" && code=0 || code=$?
CORVANE_PID=""
[ "$code" -eq 0 ] || fail "the desk ended with $code"

# ---- run 2: calculator, bench tab, closing -------------------------------------------

start_desk 2
shot "desk"

# The calculator icon brings the calculator's page to the front.
click $((DX + 68)) $((DY + 127))
wait_for 20 calculator_shows || fail "the calculator icon showed no calculator"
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
wait_for 20 has_line "$TRACE" "Reckoner: [bqyjse] = " || fail "the calculator computed nothing"
shot "wages-computed"
for expected in "[ynssde] = 500" "[shuilv] = 3" "[sskcsu] = 0" "[ljynse] = 15" "[bqyjse] = 15"; do
  grep -qxF -- "Reckoner: $expected" <(sed 's/^.*\(Reckoner: \)/\1/' "$TRACE") ||
    fail "the calculator did not show $expected"
done

# The bench tab brings the bench back; the calculator keeps its page and its inputs.
click $((DX + 53)) $((DY + 30))
wait_for 20 bench_shows || fail "the bench tab did not bring the bench back"
shot "bench-again"
click $((DX + 68)) $((DY + 127))
wait_for 20 calculator_shows || fail "the calculator's page did not come back"
shot "calculator-again"
click $((DX + 53)) $((DY + 30))
wait_for 20 bench_shows || fail "the bench tab did not bring the bench back a second time"

# The close icon ends the program.
shot "before-closing"
wait_for 20 close_desk || fail "the close icon did not end the program"
wait "$CORVANE_PID" && code=0 || code=$?
CORVANE_PID=""
[ "$code" -eq 0 ] || fail "the program ended with $code"
shot "closed"

PASSED=1
rm -rf "$OUT_BASE/last"
mv "$OUT" "$OUT_BASE/last" 2>/dev/null && OUT="$OUT_BASE/last"
echo "e2e: passed; screenshots in $OUT"
