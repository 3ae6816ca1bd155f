#!/bin/sh
# mp4dump --packets and ffprobe's packets agree line by line on ffmpeg clips.
set -e
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 \
  -t 2 -map 0:v -c:v h263 -g 10 "$dir/a.3gp" \
  -t 2 -map 0:v -c:v mpeg4 -bf 0 -g 10 -movflags +faststart "$dir/b.3gp"
for clip in "$dir/a.3gp" "$dir/b.3gp"; do
  "$1" --packets "$clip" > "$dir/ours"
  ffprobe -v error -select_streams v -show_entries packet=pts,dts,size,pos,flags -of csv "$clip" > "$dir/theirs"
  diff "$dir/ours" "$dir/theirs"
  test "$(wc -l < "$dir/ours")" -eq 30
done
"$1" "$dir/a.3gp" | grep -q "stsd @"
