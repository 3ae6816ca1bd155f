#!/bin/sh
# clipinfo's sample sizes and times and ffprobe's packets agree line by line on an ADTS file with
# an ID3v2 tag made by ffmpeg.
set -e
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=16000:duration=3 -c:a aac -b:a 32k \
  -write_id3v2 1 -metadata title=Greeting -f adts "$dir/a.aac"
"$1" "$dir/a.aac" > "$dir/out"
grep -q '^type: AAC (8)' "$dir/out"
grep -q '^content 0: Greeting$' "$dir/out"
grep '^sample,' "$dir/out" | cut -d, -f4,5 > "$dir/ours"
ffprobe -v error -show_entries packet=pts_time,size -of csv=p=0 "$dir/a.aac" |
  awk -F, '{ printf "%d,%d\n", $1 * 1000 + 0.5, $2 }' > "$dir/theirs"
diff "$dir/ours" "$dir/theirs"
test "$(wc -l < "$dir/ours")" -gt 40
