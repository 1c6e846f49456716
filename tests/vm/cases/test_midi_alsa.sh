# The device tests through the kernel's sequencer: none may skip for want of one.
out=$($BUILD/tests/midi/test_midi_alsa --jack-server=kalvex_no_server 2>&1); s=$?
echo "$out"
[ $s = 0 ] || exit 1
if echo "$out" | grep -q 'no ALSA sequencer here'; then echo "FAILED: a test found no sequencer"; exit 1; fi
