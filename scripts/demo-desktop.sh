# The desktop part of scripts/demo --desktop, sourced by it: functions that
# use its variables (bin, build, results, work, pids, control, step, fail,
# wait_until, demo_display).

# Runs a command on the demo's X display.
on_display() { DISPLAY="$demo_display" "$@"; }

# The id of a visible window named exactly $1 other than $2, waited for.
window_named() {
  local id
  for _ in $(seq 300); do
    id="$(on_display xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "${2:-none}" | head -1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits until the window's top left corner has colour $2: its page is drawn.
page_drawn() {
  for _ in $(seq 300); do
    [ "$(on_display import -window "$1" -crop 1x1+4+4 -depth 8 txt:- 2>/dev/null |
      grep -o '#[0-9A-F]\{6\}' | head -1)" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# Resident memory of process $1 and all its descendants (WebKit's), in MB.
tree_memory() {
  local pids=("$1") i=0 kb=0
  while [ "$i" -lt "${#pids[@]}" ]; do
    pids+=($(ps -o pid= --ppid "${pids[$i]}" 2>/dev/null || true))
    kb=$((kb + $(awk '/^VmRSS/ {print $2}' "/proc/${pids[$i]}/status" 2>/dev/null || echo 0)))
    i=$((i + 1))
  done
  awk -v kb="$kb" 'BEGIN {printf "%.1f MB (%d processes)", kb / 1024, '"${#pids[@]}"'}'
}

now_ms() { date +%s%3N; }

press() { on_display xdotool windowfocus --sync "$1" key --clearmodifiers "${@:2}"; }
shot() { on_display import -window "$1" "$results/$2" && echo "screenshot: $results/$2"; }

wait_for_frame() { # wait_for_frame COMMAND SINCE
  control POST /wait "$(jq -nc --arg c "$1" --argjson s "$2" \
    '{kind:"frame",since:$s,timeout:30,match:{direction:"in",command:$c}}')" | jq -e .matched >/dev/null
}

desktop_agent_start() {
  step "the desktop agent takes over (stored tokens, message boxes on)"
  local headless="${pids[${#pids[@]} - 1]}"
  kill -TERM "$headless"
  wait "$headless" || fail "the headless agent did not end cleanly"
  unset 'pids[${#pids[@]}-1]'
  exec 3>&-
  local sso="$XDG_DATA_HOME/Quorlin/SSO.json"
  jq '. + {message_box: true}' "$sso" >"$sso.new" && mv "$sso.new" "$sso"
  local since
  since="$(control GET /health | jq .last_seq)"
  DISPLAY="$demo_display" "$bin/quorlin-connect" >"$results/desktop-agent.stdout" \
    2>"$results/desktop-agent.stderr" &
  pids+=($!)
  local box
  box="$(window_named "Quorlin Connect")" || fail "no start-up message box"
  shot "$box" desktop-message-box.png
  press "$box" Return
  wait_for_frame ScaleUpdate "$since" || fail "the desktop agent did not connect"
  echo "the desktop agent reconnected with the stored tokens"
}

# The agent's bus name and its menu's object path, in agent_bus and menu_path.
find_tray_menu() {
  local pid="${pids[${#pids[@]} - 1]}" name
  agent_bus=""
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
      grep -q "uint32 $pid,"; then
      agent_bus="$name"
    fi
  done
  [ -n "$agent_bus" ] || fail "the agent is not on the session bus"
  menu_path="$(gdbus call --session --dest "$agent_bus" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu |
    grep -o "objectpath '[^']*'" | cut -d"'" -f2)"
  [ -n "$menu_path" ] || fail "the tray item exports no menu"
}

# "id<TAB>label" per entry of the exported menu.
menu_entries() {
  gdbus call --session --dest "$agent_bus" --object-path "$menu_path" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 "['label']" |
    grep -o "(\([0-9]*\), {'label': <'[^']*'>" | sed "s/(\([0-9]*\), {'label': <'\([^']*\)'>/\1\t\2/" |
    awk -F'\t' '$1 != 0' # the root holds the entries
}

click_entry() {
  local id
  id="$(menu_entries | awk -F'\t' -v l="$1" '$2 == l {print $1}')"
  [ -n "$id" ] || fail "no menu entry $1"
  gdbus call --session --dest "$agent_bus" --object-path "$menu_path" \
    --method com.canonical.dbusmenu.Event "$id" clicked '<0>' 0 >/dev/null
}

# ImageMagick 6 by its own name: "convert" may be something else on PATH.
im_convert() { "$(command -v convert-im6.q16 || command -v convert)" "$@"; }

# Draws the menu as the tray would show it, from its model on the bus.
draw_menu() {
  local labels
  labels="$(menu_entries | cut -f2)"
  im_convert -size 220x36 xc:'#2e3436' -fill white -pointsize 14 -gravity west \
    -annotate +10+0 "Quorlin Connect (tray)" "$work/bar.png"
  im_convert -background '#ffffff' -fill '#222222' -pointsize 18 label:"$labels" \
    -interline-spacing 12 -bordercolor '#ffffff' -border 16x12 "$work/menu.png"
  im_convert "$work/bar.png" "$work/menu.png" -background '#ffffff' -gravity west -append \
    -bordercolor '#bbbbbb' -border 1 "$results/$1"
  echo "screenshot: $results/$1 (drawn from the menu on the bus: $(tr '\n' '|' <<<"$labels"))"
}

# The second brand's login page, from an agent of that brand beside the
# first (its own folder, lock and application id), ended once shot. $1 is
# the first brand's window, left out of the search.
belvane_login_page() {
  mkdir -p "$XDG_DATA_HOME/Belvane"
  jq 'del(.message_box)' "$XDG_DATA_HOME/Quorlin/SSO.json" >"$XDG_DATA_HOME/Belvane/SSO.json"
  DISPLAY="$demo_display" BRAND=Belvane "$bin/quorlin-connect" >"$results/desktop-belvane.stdout" \
    2>"$results/desktop-belvane.stderr" &
  pids+=($!)
  local window
  window="$(window_named "Belvane Connect" "$1")" || fail "no sign-in window of the Belvane brand"
  page_drawn "$window" '#EAF5EF' || fail "the Belvane login page was not drawn"
  shot "$window" desktop-sign-in-window-belvane.png
  kill -TERM "${pids[${#pids[@]} - 1]}"
  wait "${pids[${#pids[@]} - 1]}" || fail "the Belvane agent did not end cleanly"
  unset 'pids[${#pids[@]}-1]'
}

desktop_screens() {
  step "the desktop: tray menu, sign-out, the banner"
  find_tray_menu
  draw_menu desktop-tray-menu.png
  click_entry "Sign Out"
  local question
  question="$(window_named "Quorlin Connect")" || fail "no sign-out question"
  shot "$question" desktop-sign-out-question.png
  local asked
  asked="$(now_ms)"
  press "$question" Return
  wait_until 300 bash -c "gdbus call --session --dest $agent_bus --object-path $menu_path \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 \"['label']\" | grep -q \"'Sign In'\"" ||
    fail "the menu did not turn to Sign In"
  echo "signed out from the menu; the sign-in window is up"
  draw_menu desktop-tray-menu-signed-out.png

  control POST /accounts '{"user":"banner","password":"banner-password","security_policy_id":2,
    "banner_text":"You are accessing a system for authorized use only.\n\nBy using it you consent to monitoring.\n\nUnauthorized use is prohibited."}' >/dev/null
  local window banner since
  window="$(window_named "Quorlin Connect")" || fail "no sign-in window"
  page_drawn "$window" '#E8F1FB' || fail "the login page was not drawn"
  echo "figure: sign-out confirmed to login page drawn: $(($(now_ms) - asked)) ms"
  echo "figure: memory with the sign-in window shown: $(tree_memory "${pids[${#pids[@]} - 1]}")"
  shot "$window" desktop-sign-in-window.png
  belvane_login_page "$window"
  # A wrong password first: the refusal comes above the page, which stays.
  press "$window" ctrl+a
  on_display xdotool type --delay 5 demo
  on_display xdotool key Tab ctrl+a
  on_display xdotool type --delay 5 wrong
  on_display xdotool key Return
  local refusal
  refusal="$(window_named "Quorlin Connect" "$window")" || fail "no refusal"
  shot "$refusal" desktop-sign-in-refused.png
  press "$refusal" Return
  echo "a wrong password was refused; the login page stays"
  press "$window" shift+Tab ctrl+a
  on_display xdotool type --delay 5 banner
  on_display xdotool key Tab ctrl+a
  on_display xdotool type --delay 5 banner-password
  since="$(control GET /health | jq .last_seq)"
  on_display xdotool key Return
  banner="$(window_named "Quorlin Connect" "$window")" || fail "no banner"
  shot "$banner" desktop-banner.png
  press "$banner" Return
  local box
  box="$(window_named "Quorlin Connect")" || fail "no start-up message box after the banner"
  press "$box" Return
  wait_for_frame ScaleUpdate "$since" || fail "no session after accepting the banner"
  echo "signed in as banner after accepting its terms"
  sleep 5
  echo "figure: memory 5 s after the window closed: $(tree_memory "${pids[${#pids[@]} - 1]}")"
}
