#!/bin/sh
# clipplay on a one-second ADTS file from ffmpeg: progress messages, the end, and the WAV that
# sox measures at the clip's length (8 kHz mono, whole AAC frames).
set -e
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -c:a aac -b:a 24k -f adts "$dir/a.aac"
"$1" "$dir/a.aac" "$dir/out.wav" > "$dir/out"
grep -q '^duration: 1' "$dir/out"
grep -q '^progress,' "$dir/out"
tail -n 1 "$dir/out" | grep -q '^end$'
test "$(soxi -r "$dir/out.wav")" = 8000
test "$(soxi -c "$dir/out.wav")" = 1
seconds=$(soxi -D "$dir/out.wav")
awk -v s="$seconds" 'BEGIN { exit !(s >= 0.9 && s <= 1.2) }'
