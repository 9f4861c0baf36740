#!/bin/sh
# Renders the man page: scdoc source in, roff and its gzip form out.
# Usage: render_man_page.sh SOURCE.scd OUTPUT.1
set -eu
source=$1
output=$2
# The page header macro turns hyphenation back on after scdoc's own ".nh";
# repeating ".nh" after it keeps option names such as --exclude whole.
scdoc < "$source" | sed '/^\.TH /a .nh' > "$output.tmp"
mv "$output.tmp" "$output"
# -n leaves the name and time out of the gzip header, so equal pages give equal files.
gzip -9 -n -c "$output" > "$output.gz"
