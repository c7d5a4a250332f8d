#!/usr/bin/env bash
# Renders the meter page's images from their drawings: NAME.svg here becomes ../NAME.PNG;
# and the program's icon, zavmeter.svg, becomes ../hicolor/SIZExSIZE/apps/zavmeter.png at the
# sizes of the desktop's icon theme (the SVG itself is installed as the scalable one).
# The PNGs are committed, so the build needs none of this; run it after changing a drawing.
# Needs rsvg-convert (Debian librsvg2-bin) and, for the scale's labels, DejaVu Sans Bold
# (fonts-dejavu-core).
set -euo pipefail
cd "$(dirname "$0")"

if ! command -v rsvg-convert >/dev/null; then
    echo "render.sh: rsvg-convert is missing: apt-get install librsvg2-bin" >&2
    exit 1
fi
if ! fc-list 'DejaVu Sans:style=Bold' | grep -q .; then
    echo "render.sh: the font DejaVu Sans Bold is missing: apt-get install fonts-dejavu-core" >&2
    exit 1
fi

for svg in *.svg; do
    [ "$svg" = zavmeter.svg ] && continue
    png="../${svg%.svg}.PNG"
    rsvg-convert --format=png --output="$png" "$svg"
    echo "$png"
done

for size in 16 22 24 32 48 64 128 256; do
    png="../hicolor/${size}x${size}/apps/zavmeter.png"
    mkdir -p "$(dirname "$png")"
    rsvg-convert --format=png --width="$size" --height="$size" --output="$png" zavmeter.svg
    echo "$png"
done
