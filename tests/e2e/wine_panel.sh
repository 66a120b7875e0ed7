# SPDX-License-Identifier: MIT
# Sourced after tests/lib/xsession.sh by panel_e2e_wine.sh: the Windows
# panel under Wine in Xvfb found on the screen, dialog units turned into
# screen pixels, lamp colours, the simulator driver's port latches. Expects
# a function `simctl` that runs rq207sim.exe, and $tool_pid for the panel's
# process.

panel_title='RQ207客户测试程序'
red=255,0,0
green=0,255,0

# window_geometry WINDOW: X= Y= WIDTH= HEIGHT= of the whole window (frame
# included) in root coordinates, for eval. Wine's windows are children of
# its virtual desktop's X window, and `xdotool getwindowgeometry` reports
# such windows at twice their real position; xwininfo does not.
window_geometry() {
  xwininfo -id "$1" | awk '
    /Absolute upper-left X/ { print "X=" $4 }
    /Absolute upper-left Y/ { print "Y=" $4 }
    /Width:/ { print "WIDTH=" $2 }
    /Height:/ { print "HEIGHT=" $2 }'
}

shot() { import -window root "$work/shot.png"; }

# pixel X Y: "R,G,B" of the last screenshot.
pixel() {
  convert "$work/shot.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:
}

# colour_box COLOUR: the bounding box (WxH+X+Y, relative to the lower half
# of the panel window) of the pixels of exactly that colour in the last
# screenshot; empty when there are none.
colour_box() {
  local box
  box=$(convert "$work/shot.png" -crop "${WIDTH}x$((HEIGHT / 2))+$X+$((Y + HEIGHT / 2))" +repage \
    -fill black +opaque "rgb($1)" -fill white -opaque "rgb($1)" -format '%@' info:)
  [[ $box =~ ^[1-9][0-9]*x[1-9][0-9]*\+ ]] && echo "$box"
}

# lamps_painted: true once the panel's first timer tick has painted its
# lamps, and then sets the client area's origin and the pixels per dialog
# unit from them. Frame and caption sizes are Wine's and the dialog units
# come from the font, so the layout is measured on the screen instead: at
# the first tick the only red is the high legend lamp (53, 128; 8 x 8), and
# the green spans the upper lamp row and the low legend lamp, whose outer
# edges are 34..148 and 93..136. Lamp frames are equally thick on all
# sides, so the two boxes differ by 106 x 35 dialog units and the red one is
# centred on (57, 132).
lamps_painted() {
  shot || return 1
  local red_box green_box
  red_box=$(colour_box "$red") && green_box=$(colour_box "$green") || return 1
  read -r scale_x scale_y client_x client_y < <(
    awk -v r="$red_box" -v g="$green_box" -v X="$X" -v top=$((Y + HEIGHT / 2)) 'BEGIN {
      split(r, rb, /[x+]/); split(g, gb, /[x+]/)
      sx = (gb[1] - rb[1]) / 106; sy = (gb[2] - rb[2]) / 35
      printf "%.4f %.4f %.2f %.2f\n", sx, sy,
        X + rb[3] + (rb[1] - 1) / 2 - 57 * sx, top + rb[4] + (rb[2] - 1) / 2 - 132 * sy
    }')
  # A sane scale: lamps of some pixels, not a stray pixel of either colour.
  awk -v sx="$scale_x" -v sy="$scale_y" 'BEGIN { exit !(sx >= 1 && sy >= 1 && sx <= 4 && sy <= 4) }'
}

# wait_for_panel: waits for the panel window and its first painted lamps;
# sets $win, its geometry and the dialog-unit scale.
wait_for_panel() {
  wait_for xdotool search --onlyvisible --name "^$panel_title\$" || return 1
  win=$(xdotool search --onlyvisible --name "^$panel_title\$" | head -n1)
  eval "$(window_geometry "$win")"
  wait_for lamps_painted
}

# activate_panel: makes the panel the active window, as on Windows, where
# a program's first window is. Without a window manager nothing gives Wine's
# desktop the X focus, so Wine activates no window until the desktop has been
# clicked: a click on the empty desktop, then one on the panel's caption,
# which then shows the active caption colour.
active_caption=50,150,250
caption_active() { shot && [[ $(pixel $((X + WIDTH * 3 / 4)) $((Y + 4)) ) == "$active_caption" ]]; }
activate_panel() {
  xdotool mousemove --sync 1000 750 click 1 mousemove --sync $((X + WIDTH * 3 / 4)) $((Y + 8)) click 1
  wait_for caption_active
}

# Screen pixel of the centre of a control at (x, y) with size (w, h) in
# dialog units.
px() { awk -v o="$client_x" -v s="$scale_x" -v x="$1" -v w="$3" 'BEGIN { printf "%d\n", o + (x + w / 2) * s + 0.5 }'; }
py() { awk -v o="$client_y" -v s="$scale_y" -v y="$2" -v h="$4" 'BEGIN { printf "%d\n", o + (y + h / 2) * s + 0.5 }'; }
click_du() { xdotool mousemove --sync "$(px "$@")" "$(py "$@")" click 1; }
# lamp X Y: the colour of the 8 x 8 lamp at (X, Y) in the last screenshot.
lamp() { pixel "$(px "$1" "$2" 8 8)" "$(py "$1" "$2" 8 8)"; }

# port_latch DEV PORT: the byte the card's output latch of PORT holds, as
# `rq207sim.exe show` prints it (0x04).
port_latch() {
  simctl show "$1" --all | tr -d '\r' | awk -v port="$(printf '0x%02x' "$2")" '$1 == port { print $2 }'
}

# system_menu_open: a menu is shown: Wine draws it in an unnamed window of
# its own (the only unnamed window shown besides the root window).
system_menu_open() {
  local root
  root=$(printf '%d' "$(xwininfo -root | awk '/Window id:/ { print $4 }')")
  xdotool search --onlyvisible --name '^$' | grep -qvx "$root"
}

# Waits for the program to end and checks it ended with status 0.
expect_exit_zero() {
  wait_gone "$tool_pid" || fail "still running $1"
  local status=0
  wait "$tool_pid" || status=$?
  [[ $status -eq 0 ]] || fail "exit status $status $1 (expected 0)"
}
