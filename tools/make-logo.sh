#!/usr/bin/env bash
# Draws the app's logo, src/app/assets/logo.png: 200 x 68 pixels, RGBA on a transparent ground,
# in the colours of the built-in pages. A monitor in a box, joined by a link to a node, beside
# the word "Tavrix" over "LINK".
#
#   tools/make-logo.sh [OUTPUT]      (needs ImageMagick and fonts-dejavu-core)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/src/app/assets/logo.png}
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -r "$font" ] || { echo "make-logo: $font is missing (apt-get install fonts-dejavu-core)" >&2; exit 1; }
# Debian's own binary, so a wrapper earlier on PATH cannot change the pixels.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)

box='#111812' border='#2A3F2D' title='#C8F0BE' accent='#7CE08A'

# Drawn four times larger and scaled down, so thin strokes and curves stay smooth.
s=4
p() { echo $(( $1 * s )); }

"$convert" -size "$(p 200)x$(p 68)" xc:none \
  -fill "$box" -stroke "$border" -strokewidth "$(p 2)" \
  -draw "roundrectangle $(p 2),$(p 4) $(p 61),$(p 63) $(p 11),$(p 11)" \
  -fill none -stroke "$accent" -strokewidth "$(p 3)" \
  -draw "roundrectangle $(p 16),$(p 15) $(p 50),$(p 39) $(p 3),$(p 3)" \
  -draw "line $(p 33),$(p 40) $(p 33),$(p 47)" \
  -draw "line $(p 25),$(p 49) $(p 41),$(p 49)" \
  -stroke "$title" -strokewidth "$(p 2)" \
  -draw "line $(p 10),$(p 56) $(p 21),$(p 45)" \
  -fill "$accent" -stroke none \
  -draw "circle $(p 9),$(p 57) $(p 13),$(p 57)" \
  -fill "$box" -stroke "$title" -strokewidth "$(p 2)" \
  -draw "circle $(p 21),$(p 45) $(p 24),$(p 45)" \
  -stroke none -font "$font" \
  -fill "$title" -pointsize "$(p 33)" -annotate "+$(p 70)+$(p 37)" "Tavrix" \
  -fill "$accent" -pointsize "$(p 14)" -kerning "$(p 7)" -annotate "+$(p 72)+$(p 58)" "LINK" \
  -fill "$border" -draw "rectangle $(p 136),$(p 52) $(p 180),$(p 54)" \
  -filter Lanczos -resize 200x68! \
  -define png:color-type=6 -strip "PNG32:$out"

identify -format '%w x %h %[channels]\n' "$out"
