# SPDX-License-Identifier: MIT
# Sourced by the Linux panel's end-to-end scripts after tests/lib/xsession.sh:
# where the panel's controls are on the screen and what colour a pixel is.
# Positions come from the panel's layout in dialog units, scaled by the
# window's real size (160 x 173 units).

# panel_geometry WIN: sets X Y WIDTH HEIGHT of the panel window.
panel_geometry() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
}

# Screen pixel of the centre of a control at (x, y) with size (w, h) in dialog units.
px() { echo $((X + ($1 * 2 + $3) * WIDTH / 320)); }
py() { echo $((Y + ($2 * 2 + $4) * HEIGHT / 346)); }
click_du() { xdotool mousemove --sync "$(px "$1" "$2" "$3" "$4")" "$(py "$1" "$2" "$3" "$4")" click 1; }
shot() { import -window root "$work/shot.png"; }
pixel() { convert "$work/shot.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
